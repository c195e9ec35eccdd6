// The PDF file commands and the drop handler. The page never names a path: it works with
// the display forms the native side announced.
//
// How an opening goes, and why:
//   1. The page learns of a file from `pick_pdf`'s reply or a `pdf-dropped` event: the
//      file's display path. That path becomes `picked`.
//   2. `read_pdf` {path} reads the file only when `path` is the display path of `picked`.
//      A drop that came between the pick and this read has replaced `picked`, and the read
//      is refused ("reading {} failed: another PDF was picked or dropped since") with
//      `picked` left for the read that the drop itself starts: the page cannot show one
//      file's name over another file's bytes. A read, good or failed, takes `picked`.
//   3. `read_pdf` leaves `opened` and `saved` alone; the file it read waits in `read`.
//      Once the page has checked the bytes and shows the document, it calls
//      `accept_pdf` {path} with the same path: only then does the file become `opened` and
//      `saved` empty. A document the page refuses changes nothing on this side. Accepting a
//      path that is not the one last read fails ("{} is not the PDF last read") and changes
//      nothing, so overlapping openings cannot point the native side at a file the page
//      does not show.
//   4. `save_pdf` writes next to `opened`; `open_file` and `reveal_file` act on `saved`.
// Each command answers with one error text on failure; every text is listed in
// file_commands.cc beside the step that gives it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "webshell/call.h"
#include "zarto/result.h"

namespace app {

// The native dialogs. Each is called on a worker thread and waits for the user: the chosen
// path, nothing when cancelled, or (as the error) the address of a choice that is not a
// local file.
struct FileDialogs {
  std::function<zarto::Result<std::optional<std::string>>()> choose_pdf;
  std::function<zarto::Result<std::optional<std::string>>(const std::string& name,
                                                          const std::optional<std::string>& folder)>
      choose_save_path;
};

// The desktop's handlers for a file; each error is the cause as the desktop words it.
struct Desktop {
  std::function<zarto::Status(const std::string& path)> open;
  std::function<zarto::Status(const std::string& path)> reveal;
};

// Sends the event `pdf-dropped` to the page: how many windows listen, or the shell's error
// when there is no window.
using SendDropped = std::function<zarto::Result<std::size_t>(const nlohmann::json& payload)>;

// The commands, run on a worker thread by the dispatcher. JSON results are the replies.
zarto::Result<nlohmann::json> pick_pdf(FileState& state, const FileDialogs& dialogs);
zarto::Result<webshell::FileBody> read_pdf(FileState& state, const std::string& announced);
zarto::Status accept_pdf(FileState& state, const std::string& path);
zarto::Result<nlohmann::json> save_pdf(FileState& state, const FileDialogs& dialogs, const webshell::Call& call);
zarto::Status open_file(FileState& state, const Desktop& desktop);
zarto::Status reveal_file(FileState& state, const Desktop& desktop);

// Files dropped on the window, in the order given: the first PDF among them becomes
// `picked` and the page gets `pdf-dropped` with its display path, or null when there was
// none. A page that does not listen yet is noted on standard error and is no failure; an
// error (no window, a damaged file state) is the caller's to treat as fatal.
zarto::Status dropped(FileState& state, const std::vector<std::string>& paths, const SendDropped& send);

}  // namespace app
