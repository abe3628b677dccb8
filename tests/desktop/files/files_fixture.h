#pragma once
// A temporary home for the file-request tests: HOME and the XDG user folders
// point into it, the four top folders exist, and a "secret" lies outside them
// (in the home folder and in a folder beside the home).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "desktop/files/files.h"
#include "support/temp_dir.h"

namespace zolt::files::testing {

namespace stdfs = std::filesystem;
using zolt::testing::read_file;
using zolt::testing::write_file;

// Every entry below `root`, never following links: type, permission bits,
// size and contents or link target. Equal snapshots mean an unchanged tree.
inline std::map<std::string, std::string> snapshot(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  struct stat top {};
  if (::lstat(root.c_str(), &top) != 0) return out;
  out["."] = std::to_string(top.st_mode);
  if (!S_ISDIR(top.st_mode)) return out;
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string what = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) what += " " + read_file(path);
    if (S_ISLNK(info.st_mode)) what += " -> " + stdfs::read_symlink(path).string();
    out[path.lexically_relative(root).string()] = what;
  }
  return out;
}

class FilesHome : public ::testing::Test {
 protected:
  FilesHome()
      : home_(stdfs::canonical(tmp_.path()) / "home"),
        outside_(stdfs::canonical(tmp_.path()) / "outside"),
        home_env_("HOME", home_.string()),
        config_env_("XDG_CONFIG_HOME", (home_ / ".config").string()) {
    for (auto name : {"Desktop", "Documents", "Downloads", "Pictures"}) {
      stdfs::create_directories(home_ / name);
    }
    write_user_dirs({});
    write_file(home_ / "secret.txt", "home secret");
    write_file(outside_ / "secret.txt", "outside secret");
    write_file(outside_ / "inner" / "deep.txt", "deep secret");
  }

  // user-dirs.dirs with the standard entries, each replaceable.
  void write_user_dirs(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> all = {{"XDG_DESKTOP_DIR", "\"$HOME/Desktop\""},
                                              {"XDG_DOCUMENTS_DIR", "\"$HOME/Documents\""},
                                              {"XDG_DOWNLOAD_DIR", "\"$HOME/Downloads\""},
                                              {"XDG_PICTURES_DIR", "\"$HOME/Pictures\""}};
    for (const auto& [key, value] : values)
      all[key] = value;
    std::string text = "# written by the test\n";
    for (const auto& [key, value] : all)
      text += key + "=" + value + "\n";
    write_file(home_ / ".config" / "user-dirs.dirs", text);
  }

  stdfs::path desktop() const { return home_ / "Desktop"; }
  stdfs::path documents() const { return home_ / "Documents"; }
  stdfs::path downloads() const { return home_ / "Downloads"; }
  stdfs::path pictures() const { return home_ / "Pictures"; }
  const stdfs::path& home() const { return home_; }
  const stdfs::path& outside() const { return outside_; }

  json call(const std::string& op, const json& args = json::object(),
            const json& ui = json::object()) {
    return handle({{"t", "fs"}, {"id", 7}, {"op", op}, {"args", args}}, ui);
  }
  // The value of a request that must succeed.
  json value(const std::string& op, const json& args = json::object()) {
    json reply = call(op, args);
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply.value("value", json());
  }
  // The error sentence of a request that must fail.
  std::string error(const std::string& op, const json& args = json::object()) {
    json reply = call(op, args);
    EXPECT_FALSE(reply["ok"].get<bool>()) << reply.dump();
    return reply.value("error", std::string());
  }

  // Everything outside the four folders, before and after.
  std::map<std::string, std::string> outside_state() const {
    auto state = snapshot(outside_);
    for (auto& [path, what] : snapshot(home_)) {
      bool inside = false;
      for (auto name : {"Desktop", "Documents", "Downloads", "Pictures"}) {
        inside = inside || path == name || path.starts_with(std::string(name) + "/");
      }
      if (!inside) state["home/" + path] = what;
    }
    return state;
  }

 private:
  zolt::testing::TempDir tmp_;
  stdfs::path home_;
  stdfs::path outside_;
  zolt::testing::ScopedEnv home_env_;
  zolt::testing::ScopedEnv config_env_;
};

// The error of `result`, or "" when it succeeded.
template <typename T>
std::string err(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}
// The value of `result`, or its error marked as such.
inline std::string val(const std::expected<std::string, std::string>& result) {
  return result ? *result : "error: " + result.error();
}

// A file of `size` bytes that takes no room on disk.
inline void sparse_file(const stdfs::path& path, std::uintmax_t size) {
  write_file(path, "");
  stdfs::resize_file(path, size);
}

}  // namespace zolt::files::testing
