/*
 * Carries a document through pick, read, accept and save by moving paths between the fields of the
 * shared FileState: picked, read, opened and saved. Each field is read or changed only inside
 * state.with, while dialogs, file reads, writes and desktop handlers run outside it. Because the
 * lock is not held across that work, a change made in between is caught afterwards by comparing
 * display forms. A failure reported by state.with is passed back as the command's error.
 */
#include "file_commands.h"

#include <cstdio>

#include "file_writing.h"
#include "quoted.h"

namespace app {

namespace {

constexpr const char* kNotSaved = "the signed PDF has not been saved";

// A header value is text when each byte is visible ASCII or a tab.
bool is_header_text(std::string_view value) {
  // Bytes are taken as unsigned so that any byte from 0x80 up fails just like a control byte:
  // "-signed" passes, "-signed\n" does not.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

zarto::Result<std::string> saved_path(FileState& state) {
  std::optional<std::string> saved;
  // Only a copy is taken under the lock; the desktop handler then works on that copy.
  if (auto locked = state.with([&](Files& f) { saved = f.saved; }); !locked) return std::move(locked).take_error();
  if (!saved) return zarto::fail(kNotSaved);
  return *saved;
}

// Hands the saved copy to one of the desktop's handlers; the error names the act, the file
// and the desktop's cause.
zarto::Status hand_saved_copy(FileState& state, const std::function<zarto::Status(const std::string&)>& handler,
                              std::string_view act, std::string_view where) {
  auto saved = saved_path(state);
  if (!saved) return std::move(saved).take_error();
  if (auto handled = handler(*saved); !handled)
    return zarto::fail(std::string(act) + display_form(*saved) + std::string(where) + " failed: " + handled.error());
  return zarto::ok_status();
}

}  // namespace

zarto::Result<nlohmann::json> pick_pdf(FileState& state, const FileDialogs& dialogs) {
  auto chosen = dialogs.choose_pdf();
  if (!chosen) return zarto::fail("the chosen file is not a local path: " + chosen.error());
  // Cancelling replies null and leaves any earlier pick in place.
  if (!*chosen) return nlohmann::json(nullptr);
  const std::string path = **chosen;
  std::string shown = display_form(path);
  if (auto locked = state.with([&](Files& f) { f.picked = path; }); !locked) return std::move(locked).take_error();
  return nlohmann::json(std::move(shown));
}

zarto::Result<webshell::FileBody> read_pdf(FileState& state, const std::string& announced) {
  std::optional<std::string> picked;
  bool other = false;
  auto locked = state.with([&](Files& f) {
    // A pick whose display form differs from the announced path is kept; an empty pick falls
    // through and is taken as empty.
    if (f.picked && display_form(*f.picked) != announced) {
      other = true;  // left for the read of the file that replaced it
      return;
    }
    picked = std::move(f.picked);
    f.picked.reset();
  });
  if (!locked) return std::move(locked).take_error();
  if (other) return zarto::fail("reading " + announced + " failed: another PDF was picked or dropped since");
  if (!picked) return zarto::fail("no PDF was picked or dropped to read");
  // The file is read outside the lock. A failed read has already cleared picked, so a retry needs
  // a new pick or drop.
  auto bytes = open_pdf_file(*picked);
  if (!bytes) return bytes;
  // read is set only after a good read, so accept_pdf can accept only a path whose bytes this
  // function returned.
  if (auto stored = state.with([&](Files& f) { f.read = *picked; }); !stored) return std::move(stored).take_error();
  return bytes;
}

zarto::Status accept_pdf(FileState& state, const std::string& path) {
  bool accepted = false;
  auto locked = state.with([&](Files& f) {
    if (!f.read || display_form(*f.read) != path) return;
    f.opened = std::move(f.read);
    f.read.reset();
    // Accepting a new document forgets the last saved copy, so open_file and reveal_file fail
    // until the document is saved again.
    f.saved.reset();
    accepted = true;
  });
  if (!locked) return locked;
  if (!accepted) return zarto::fail(path + " is not the PDF last read");
  return zarto::ok_status();
}

zarto::Result<nlohmann::json> save_pdf(FileState& state, const FileDialogs& dialogs, const webshell::Call& call) {
  if (!call.is_raw()) return zarto::fail("save_pdf expects the PDF as a raw body");
  std::optional<std::string> opened;
  if (auto locked = state.with([&](Files& f) { opened = f.opened; }); !locked) return std::move(locked).take_error();
  if (!opened) return zarto::fail("no PDF is open");
  auto suffix = call.headers.get("x-signed-suffix");
  if (!suffix) return zarto::fail("save_pdf needs an x-signed-suffix header");
  if (!is_header_text(*suffix))
    return zarto::fail("the x-signed-suffix header is not text: it holds a byte outside visible ASCII");
  // Only these two suffixes are allowed, so the header adds nothing but one of two fixed texts to
  // the proposed name.
  if (*suffix != "-signed" && *suffix != "-firmado")
    return zarto::fail("unexpected x-signed-suffix " + app::quoted(*suffix));
  auto name = proposed_save_name(*opened, *suffix);
  if (!name) return std::move(name).take_error();

  auto chosen = dialogs.choose_save_path(*name, save_folder(*opened));
  if (!chosen) return zarto::fail("the chosen location is not a local path: " + chosen.error());
  if (!*chosen) return nlohmann::json(nullptr);
  const std::string path = **chosen;
  // saved is recorded only after the write succeeds; a failed write leaves the previous saved copy
  // in place.
  if (auto written = write_file_atomically(path, call.raw()); !written) return std::move(written).take_error();
  std::string shown = display_form(path);
  if (auto locked = state.with([&](Files& f) { f.saved = path; }); !locked) return std::move(locked).take_error();
  return nlohmann::json(std::move(shown));
}

zarto::Status open_file(FileState& state, const Desktop& desktop) {
  return hand_saved_copy(state, desktop.open, "opening ", "");
}

zarto::Status reveal_file(FileState& state, const Desktop& desktop) {
  return hand_saved_copy(state, desktop.reveal, "showing ", " in the file manager");
}

zarto::Status dropped(FileState& state, const std::vector<std::string>& paths, const SendDropped& send) {
  nlohmann::json payload = nullptr;
  // Only the first PDF among the paths becomes picked; with none, picked is left as it was and the
  // page gets null.
  if (auto pdf = first_pdf(paths)) {
    if (auto locked = state.with([&](Files& f) { f.picked = *pdf; }); !locked) return locked;
    payload = display_form(*pdf);
  }
  auto sent = send(payload);
  if (!sent) return zarto::fail("telling the page about the dropped files failed: " + sent.error());
  if (*sent == 0)
    std::fprintf(stderr, "telling the page about the dropped files failed: the page does not listen for pdf-dropped\n");
  return zarto::ok_status();
}

}  // namespace app
