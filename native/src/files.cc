#include "files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "zarto/unique_fd.h"

namespace app {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The most bytes a file name may hold on Linux file systems (NAME_MAX).
constexpr std::size_t kNameMax = 255;

std::string system_text(int error) { return std::strerror(error); }

// The final name component, with trailing slashes and "." components left out; none for
// "/", "" and a path ending in "..".
std::optional<std::string_view> final_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".") {
      path.remove_suffix(name.size());
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
  return std::nullopt;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

zarto::Error reading_failed(const std::string& path, const std::string& cause) {
  return zarto::Error{"reading " + display_form(path) + " failed: " + cause};
}

}  // namespace

zarto::Status FileState::with(const std::function<void(Files&)>& change) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return zarto::fail(kPoisonedText);
  try {
    change(files_);
  } catch (...) {
    poisoned_ = true;
    return zarto::fail(kPoisonedText);
  }
  return zarto::ok_status();
}

std::string display_form(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(path[i]); };
  std::size_t i = 0;
  while (i < path.size()) {
    const unsigned char first = byte(i);
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      needed = 1;
    } else if (first >= 0xE0 && first <= 0xEF) {
      needed = 2;
      if (first == 0xE0) lower = 0xA0;  // no overlong forms
      if (first == 0xED) upper = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
      needed = 3;
      if (first == 0xF0) lower = 0x90;
      if (first == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest start of a valid sequence is one invalid sequence: it becomes one
    // U+FFFD and the byte that broke it starts the next.
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k, ++j) {
      if (j >= path.size() || byte(j) < lower || byte(j) > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete)
      out.append(path.substr(i, j - i));
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string> first_pdf(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto ext = extension(path);
    if (ext && equals_ignoring_case(*ext, "pdf")) return path;
  }
  return std::nullopt;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back over continuation bytes (10xxxxxx) to the start of the character cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

zarto::Result<std::string> proposed_save_name(std::string_view opened, std::string_view suffix) {
  auto stem = file_stem(opened);
  if (!stem) return zarto::fail(display_form(opened) + " has no file name");
  constexpr std::string_view kExtension = ".pdf";
  const std::string shown = display_form(*stem);
  // A save dialog refuses a name longer than a file name may be: the stem gives way.
  const std::size_t room = kNameMax - std::min(kNameMax, suffix.size() + kExtension.size());
  return std::string(utf8_prefix(shown, room)) + std::string(suffix) + std::string(kExtension);
}

std::optional<std::string> save_folder(std::string_view opened) {
  std::size_t slash = opened.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(slash == 0 ? opened.substr(0, 1) : opened.substr(0, slash));
}

zarto::Result<webshell::FileBody> open_pdf_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  zarto::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return reading_failed(path, system_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return reading_failed(path, system_text(errno));
  if (S_ISDIR(info.st_mode)) return reading_failed(path, system_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return reading_failed(path, "it is not a regular file");
  return webshell::FileBody(fd.release(), static_cast<std::size_t>(info.st_size), reading_failed(path, "").message);
}

}  // namespace app
