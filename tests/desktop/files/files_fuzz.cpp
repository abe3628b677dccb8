// Fuzz harness for the file requests: every input becomes one request to
// files::handle against a temporary home, and the run fails when anything
// outside the Desktop, Documents, Downloads and Pictures folders changed or
// the reply cannot be sent as JSON text.
//
// An input that parses as JSON is the request itself. Any other input is
// read as: one byte choosing the operation, one byte choosing the switch,
// then NUL-separated byte strings filling that operation's arguments (so
// names that are not UTF-8 reach the handler too).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/files/files.h"

namespace {

namespace stdfs = std::filesystem;
using zolt::files::json;

constexpr const char* kTopFolders[] = {"Desktop", "Documents", "Downloads", "Pictures"};

void put(const stdfs::path& file, const std::string& text) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string contents(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class World {
 public:
  World() {
    std::string pattern = (stdfs::temp_directory_path() / "zolt-files-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    root_ = stdfs::canonical(pattern);
    home_ = root_ / "home";
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    put(home_ / ".config" / "user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    for (auto name : kTopFolders)
      stdfs::create_directories(home_ / name);
    put(home_ / "secret.txt", "home secret");
    put(root_ / "outside" / "secret.txt", "outside secret");
    put(root_ / "outside" / "inner" / "deep.md", "deep");
    stdfs::create_directories(root_ / "outside" / "empty");
    put(home_ / "Desktop" / "a.txt", "a");
    put(home_ / "Desktop" / "sub" / "b.md", "b");
    put(home_ / "Documents" / "report.html", "<p>");
    put(home_ / "Pictures" / "p.png", "\x89PNG");
    stdfs::create_symlink(root_ / "outside" / "secret.txt", home_ / "Desktop" / "to_secret.txt");
    stdfs::create_directory_symlink(root_ / "outside", home_ / "Desktop" / "to_outside");
    stdfs::create_symlink("../secret.txt", home_ / "Desktop" / "up.txt");
    stdfs::create_symlink(root_ / "outside" / "new", home_ / "Downloads" / "dangling");
    mkfifo((home_ / "Downloads" / "pipe.txt").c_str(), 0600);
    before_ = outside_state();
  }
  ~World() {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  void check() const {
    if (outside_state() != before_) {
      std::fprintf(stderr, "files_fuzz: something outside the top folders changed\n");
      abort();
    }
  }

 private:
  // Everything under the temporary root except the four folders, links not followed.
  std::map<std::string, std::string> outside_state() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root_, ec);
         it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      std::string rel = it->path().lexically_relative(root_).string();
      bool inside = false;
      for (auto name : kTopFolders) {
        std::string top = std::string("home/") + name;
        inside = inside || rel == top || rel.starts_with(top + "/");
      }
      if (inside) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
        continue;
      }
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) != 0) continue;
      std::string what = std::to_string(info.st_mode);
      if (S_ISREG(info.st_mode)) what += " " + contents(it->path());
      if (S_ISLNK(info.st_mode)) what += " -> " + stdfs::read_symlink(it->path(), ec).string();
      out[rel] = what;
    }
    return out;
  }

  stdfs::path root_;
  stdfs::path home_;
  std::map<std::string, std::string> before_;
};

World& world() {
  static World instance;
  return instance;
}

// The byte-string form of an input (see the top of the file).
json request_from_bytes(const std::uint8_t* data, size_t size, json& ui) {
  static const char* kOps[] = {"list",      "read",     "roots", "write",  "check_moves",
                               "run_moves", "file_ops", "undo",  "unknown"};
  std::vector<std::string> texts;
  std::string current;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  texts.push_back(current);
  auto text = [&](size_t i) { return i < texts.size() ? texts[i] : std::string(); };
  if (size > 1 && data[1] % 3 == 0) ui = {{"allowFiles", false}};

  std::string op = kOps[size > 0 ? data[0] % 9 : 0];
  json args = json::object();
  if (op == "list") args["folder"] = text(0);
  if (op == "read") args["path"] = text(0);
  if (op == "write") args = {{"file_name", text(0)}, {"content", text(1)}};
  if (op == "check_moves" || op == "run_moves") {
    json moves = json::array();
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
      moves.push_back({{"from", text(i)}, {"to_folder", text(i + 1)}});
    }
    args["moves"] = moves;
  }
  if (op == "file_ops") {
    json ops = json::array();
    static const char* kItems[] = {"move", "rename", "create_folder"};
    for (size_t i = 1; i + 2 < texts.size(); i += 3) {
      std::string kind = kItems[text(i).size() % 3];
      ops.push_back({{"op", kind},
                     {"from", text(i + 1)},
                     {"path", text(i + 1)},
                     {"to_folder", text(i + 2)},
                     {"new_name", text(i + 2)}});
    }
    args = {{"folder", text(0)}, {"ops", ops}};
  }
  if (op == "undo") {
    json done = json::array();
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
      done.push_back({{"from", text(i)}, {"to", text(i + 1)}});
    }
    args["changes"] = {{"done", done}, {"created", texts}};
  }
  return {{"t", "fs"}, {"id", size}, {"op", op}, {"args", args}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  World& here = world();
  json ui = json::object();
  json request = json::parse(data, data + size, nullptr, false);
  if (request.is_discarded()) request = request_from_bytes(data, size, ui);
  json reply = zolt::files::handle(request, ui);
  // The link sends the reply as text: it must serialise as valid UTF-8.
  (void)reply.dump();
  if (!reply.is_object() || reply["t"] != "fs_result" || !reply["ok"].is_boolean()) abort();
  here.check();
  return 0;
}
