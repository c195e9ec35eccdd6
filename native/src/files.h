// The document file state and the file operations under the five file commands: which
// file was offered (picked or dropped), which one the page holds open, which signed copy
// was written last; reading a PDF whole, the proposed name of the signed copy (written by
// file_writing.h), the first PDF of a drop and the display form of a path.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/responder.h"
#include "zarto/result.h"

namespace app {

using Bytes = std::vector<std::uint8_t>;

// Paths exactly as a dialog or a drop gave them.
struct Files {
  std::optional<std::string> picked;  // offered by pick_pdf or a drop; taken by read_pdf
  std::optional<std::string> read;    // read by read_pdf, waiting for the page to accept it
  std::optional<std::string> opened;  // the document the page accepted
  std::optional<std::string> saved;   // the signed copy last written for it
};

// The one record for the application's lifetime, behind one mutex that is held only while
// fields are read or written: never across a dialog, a file access or an event.
class FileState {
 public:
  // Runs `change` under the lock. If it throws, the record counts as damaged from then
  // on, and this and every later access answer "a previous file operation panicked".
  zarto::Status with(const std::function<void(Files&)>& change);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Files files_;
};

inline constexpr const char* kPoisonedText = "a previous file operation panicked";

// The path's bytes read as UTF-8, each invalid sequence (maximal subpart) one U+FFFD.
std::string display_form(std::string_view path);

// The extension of the final name component: the text after its last dot; none when the
// name has no dot or begins with its only dot.
std::optional<std::string_view> extension(std::string_view path);
// The final name component without the text from its last dot on; a name beginning with
// its only dot counts whole. None when the path has no final name component.
std::optional<std::string_view> file_stem(std::string_view path);

// The first path whose extension is "pdf" in any letter case.
std::optional<std::string> first_pdf(const std::vector<std::string>& paths);

// The longest start of the UTF-8 text `text` that holds at most `limit` bytes and cuts no
// character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// "{stem}{suffix}.pdf" for the open file, the stem shown in its display form and shortened
// (by whole characters) as far as the name must be to fit the 255 bytes of a file name;
// fails with "{} has no file name".
zarto::Result<std::string> proposed_save_name(std::string_view opened, std::string_view suffix);
// The folder of the open file, when its path names one.
std::optional<std::string> save_folder(std::string_view opened);

// A regular file opened for reading, its content to be read by whoever answers with it.
// Anything else (a folder, a FIFO, a device) is refused without being read, and so is a
// file that cannot be opened: "reading {} failed: {}"; a later read failure says the same.
zarto::Result<webshell::FileBody> open_pdf_file(const std::string& path);

}  // namespace app
