/*
 * Gives tests a scratch folder and environment variables that are undone by destructors, with
 * whole-file reading and writing beside them. ScopedAppDir builds on ScopedEnv, so the application
 * folder it reports lasts as long as that object.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/app_dir.h"

namespace zolt::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zolt-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so only after it does `pattern` hold the folder's real
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal needs the owner's rights on the folder, which a test may have taken away. The error
  // code keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before setenv replaces it; an unset variable stays nullopt, so the destructor unsets it
  // rather than leaving it empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::filesystem::path ScopedAppDir::app_dir() const {
  return settings::app_dir();
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace zolt::testing
