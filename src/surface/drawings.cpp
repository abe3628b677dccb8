/*
 * Saves a drawing in two independent parts: a JSON record named after the title's slug, and the
 * decoded picture under a cleaned file name. The picture never overwrites anything: each candidate
 * name is created exclusively, and a name already taken leads to the next number. save_drawing
 * ties the steps together, and a failure in the picture part is returned as text without undoing
 * the record.
 */
#include "surface/drawings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/files/files.h"
#include "foundation/app_dir.h"
#include "foundation/seal.h"
#include "foundation/text.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kSlugChars = 60;
// Far past any real collection of same-named pictures; the loop must end.
constexpr std::size_t kMaxCandidates = 10000;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. The replacement " (2).png" itself contains
  // ".png", so searching from `at` again would never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Creates `path` (never an existing entry, never through a link) and writes
// `bytes`; the errno of the failure, or 0.
int write_exclusive(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes the test for an existing entry and the creation one step, so two writers cannot
  // both get the same name; the loser sees EEXIST.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from `done`.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close and unlink can change it. A write of 0 bytes sets no errno,
      // hence EIO. The partial file is removed so that it does not occupy the name.
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this too counts as a failure and
  // removes the file.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return error;
  }
  return 0;
}

void save_record(const std::string& title, const Json& drawing) {
  // Titles with the same slug share one record path: "My Cat" and "my cat" both lead to
  // my-cat.json.
  const std::filesystem::path file = std::filesystem::path(settings::app_dir()) /
                                     std::string(settings::kDrawingsFolder) /
                                     (drawing_slug(title) + ".json");
  // Keys in byte order: "drawing", then "title".
  Json record{{"drawing", drawing}, {"title", title}};
  // With `replace`, invalid UTF-8 in the strings becomes U+FFFD; the default handler would throw.
  std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)seal::replace_file(file, text);
}

}  // namespace

// Runs of "-" are not merged: "Cat & Dog!" becomes "cat---dog-" and, trimmed, "cat---dog". Only
// A-Z is lowered; other letters are copied with their full UTF-8 bytes.
std::string drawing_slug(std::string_view title) {
  std::string slug;
  const std::string valid = text::to_utf8(title);
  for (std::size_t i = 0; i < valid.size();) {
    text::Char c = text::decode_at(valid, i);
    if (text::is_alnum(c.code)) {
      if (c.code >= U'A' && c.code <= U'Z')
        slug += static_cast<char>(c.code - U'A' + U'a');
      else
        slug.append(valid, i, c.length);
    } else {
      slug += '-';
    }
    i += c.length;
  }
  std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "drawing";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  return std::string(text::cut_chars(slug, kSlugChars));
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  // Testing single bytes is enough, as UTF-8 uses no ASCII byte inside a longer character. Without
  // "/" the name cannot lead into another folder: "../x" becomes "..x".
  for (char c : name)
    if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos) out += c;
  return out;
}

std::string picture_base(std::string_view name) {
  std::string cleaned = safe_file_name(name);
  // Trimming serves only the blank test; the returned name keeps its outer spaces.
  if (text::trim_unicode_view(cleaned).empty() || cleaned == "." || cleaned == "..")
    return std::string(kDefaultPictureName);
  return cleaned;
}

std::string numbered_name(std::string_view base, std::size_t n) {
  std::string name(base);
  const std::string number = " (" + std::to_string(n) + ")";
  // "cat.png" with 2 gives "cat (2).png". The match is case-sensitive, so "cat.PNG" gives "cat.PNG
  // (2)".
  if (name.find(".png") == std::string::npos) return name + number;
  replace_all(name, ".png", number + ".png");
  return name;
}

std::expected<std::filesystem::path, std::string> write_new_picture(
    const std::filesystem::path& folder, std::string_view base, std::string_view bytes) {
  int error = EEXIST;
  // Starting from EEXIST lets the first round run. Any other error, such as a full disk, ends the
  // loop at once, since another name would not help.
  for (std::size_t n = 1; n <= kMaxCandidates && error == EEXIST; ++n) {
    std::filesystem::path candidate =
        folder / (n == 1 ? std::string(base) : numbered_name(base, n));
    error = write_exclusive(candidate, bytes);
    if (error == 0) return candidate;
  }
  return std::unexpected(seal::io_error_text(error));
}

shell::Result save_drawing(AppState& state, const std::string& png, const std::string& name,
                           const std::optional<std::string>& title,
                           const std::optional<Json>& drawing) {
  // Comes before the picture is checked, so the record is kept even when the PNG is refused.
  if (title && drawing) save_record(*title, *drawing);
  auto bytes = text::from_base64(png);
  if (!bytes) return std::unexpected(bytes.error());
  // The size test keeps compare within the string; of the 8-byte signature only the letters at
  // positions 1 to 3 are compared.
  if (bytes->size() < 8 || bytes->compare(1, 3, "PNG") != 0)
    return std::unexpected(std::string("Not a PNG."));
  auto pictures = files::pictures_folder();
  if (!pictures) return std::unexpected(std::string("No Pictures folder."));
  const std::filesystem::path folder = std::filesystem::path(*pictures) / "ZOLT";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(seal::io_error_text(ec.value()));
  auto written = write_new_picture(folder, picture_base(name), *bytes);
  if (!written) return std::unexpected(written.error());
  std::string path = written->string();
  (void)state.controller.ui.send(controller::ui::DrawingSaved{path});
  return path;
}

void register_drawing_commands(shell::Table& table, AppState& state) {
  commands::register_body<protocol::command::save_drawing>(table, state, save_drawing);
}

}  // namespace zolt::surface
