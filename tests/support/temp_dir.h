#pragma once
// Shared test helpers: a fresh folder removed afterwards, and an environment
// variable set for one scope.
#include <filesystem>
#include <optional>
#include <string>

namespace zolt::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the application folder at `dir` for the life of the object.
class ScopedAppDir {
 public:
  explicit ScopedAppDir(const std::filesystem::path& config_home)
      : env_("XDG_CONFIG_HOME", config_home.string()) {}
  std::filesystem::path app_dir() const;

 private:
  ScopedEnv env_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

}  // namespace zolt::testing
