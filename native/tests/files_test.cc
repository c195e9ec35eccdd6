// The document file state and the file commands with scripted dialogs and desktop, over
// real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>

#include "file_commands.h"
#include "file_writing.h"
#include "test_server.h"
#include "zarto/unique_fd.h"

namespace {

using app::Bytes;
using app::FileState;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Choice = zarto::Result<std::optional<std::string>>;

// A dialog answer is a chosen path, an empty optional for a cancel, or an error, which the tests
// use for a choice that is not a local path.
Choice chosen(std::string path) { return std::optional<std::string>(std::move(path)); }
Choice cancelled() { return std::optional<std::string>(); }

// Dialogs that give the scripted answers in turn and note what the save dialog proposed.
struct ScriptedDialogs {
  // Each dialog call takes the front answer, so a test queues exactly the answers the commands
  // will ask for, in order.
  std::deque<Choice> answers;
  std::string proposed_name;
  std::optional<std::string> proposed_folder;
  // The first function plays the open dialog; the second plays the save dialog and also records
  // the name and folder it was offered.
  app::FileDialogs dialogs() {
    return {[this] { return next(); },
            [this](const std::string& name, const std::optional<std::string>& folder) {
              proposed_name = name;
              proposed_folder = folder;
              return next();
            }};
  }
  Choice next() {
    Choice c = answers.front();
    answers.pop_front();
    return c;
  }
};

// Open always succeeds and records; reveal fails like a file manager when the path is gone, which
// the reveal-a-deleted-copy case relies on.
struct RecordingDesktop {
  std::vector<std::string> opened, revealed;
  app::Desktop desktop() {
    return {[this](const std::string& p) {
              opened.push_back(p);
              return zarto::ok_status();
            },
            [this](const std::string& p) -> zarto::Status {
              if (access(p.c_str(), F_OK) != 0) return zarto::fail("No such file or directory");
              revealed.push_back(p);
              return zarto::ok_status();
            }};
  }
};

// The PDF travels as the raw body; passing nullopt leaves the suffix header out entirely.
webshell::Call save_call(Bytes body, std::optional<std::string> suffix = "-signed") {
  webshell::Call call{"save_pdf", std::move(body), {}, "main"};
  if (suffix) call.headers.add("X-Signed-Suffix", *suffix);
  return call;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The names in the folder, hidden ones included, one a line.
std::string listing_of(const TempDir& dir) {
  std::string listing;
  testing_support::run("ls -A '" + dir.path() + "'", &listing);
  return listing;
}

// Folds success and failure into one string so a single EXPECT_EQ checks either; a cancelled save
// dumps as "null".
std::string text_of(const zarto::Result<nlohmann::json>& r) { return r ? r->dump() : "error: " + r.error(); }

// Copies the shared file state through `with`, which returns false once the state is damaged.
app::Files snapshot(FileState& state) {
  app::Files copy;
  EXPECT_TRUE(state.with([&](app::Files& f) { copy = f; }));
  return copy;
}

class FileCommands : public ::testing::Test {
 protected:
  // Picks `path` through the open dialog and reads it, as the page does.
  zarto::Result<Bytes> pick_and_read(const std::string& path) {
    script.answers.push_back(chosen(path));
    auto picked = app::pick_pdf(state, script.dialogs());
    if (!picked) return zarto::Error{picked.error()};
    auto read = app::read_pdf(state, picked->get<std::string>());
    if (!read) return zarto::Error{read.error()};
    return read->read();
  }
  // Pick, read and accept are the sequence that makes a path the open document, which save_pdf
  // requires.
  void open(const std::string& path) {
    ASSERT_TRUE(pick_and_read(path));
    ASSERT_TRUE(app::accept_pdf(state, path));
  }

  TempDir dir;
  FileState state;
  ScriptedDialogs script;
  RecordingDesktop desktop;
};

TEST_F(FileCommands, StateMovesFromPickToReadToAcceptToSave) {
  const std::string a = dir.file("a.pdf"), b = dir.file("b.pdf"), out = dir.file("a-signed.pdf");
  write_file(a, "%PDF-a");
  write_file(b, "%PDF-b");
  open(a);
  EXPECT_EQ(snapshot(state).opened, a);

  // Saving records the written path as `saved` and answers with it as a JSON string.
  script.answers.push_back(chosen(out));
  EXPECT_EQ(text_of(app::save_pdf(state, script.dialogs(), save_call(bytes_of("signed")))), "\"" + out + "\"");
  EXPECT_EQ(snapshot(state).saved, out);

  // Reading b leaves a open and its saved copy in place until the page accepts b.
  auto read = pick_and_read(b);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "%PDF-b");
  app::Files f = snapshot(state);
  EXPECT_EQ(f.opened, a);
  EXPECT_EQ(f.saved, out);
  EXPECT_EQ(f.read, b);
  // A successful read consumes the pick, so another read needs another pick.
  EXPECT_FALSE(f.picked);
  // open_file still opens the copy saved from a, since b has only been read.
  ASSERT_TRUE(app::open_file(state, desktop.desktop()));
  EXPECT_EQ(desktop.opened, std::vector<std::string>{out});

  // Accepting another path than the one read changes nothing.
  EXPECT_EQ(app::accept_pdf(state, a).error(), a + " is not the PDF last read");
  ASSERT_TRUE(app::accept_pdf(state, b));
  f = snapshot(state);
  EXPECT_EQ(f.opened, b);
  // Accepting b clears `read` and forgets the copy saved from a, so open_file has nothing left to
  // open.
  EXPECT_FALSE(f.saved);
  EXPECT_FALSE(f.read);
  EXPECT_EQ(app::open_file(state, desktop.desktop()).error(), "the signed PDF has not been saved");
}

// A drop after a pick replaces the picked path; the pick's read is then refused by name, and only
// the path sent with the drop event can be read.
TEST_F(FileCommands, ADropBetweenPickAndReadCannotPairOneNameWithTheOtherBytes) {
  const std::string a = dir.file("picked.pdf"), b = dir.file("dropped.pdf");
  write_file(a, "%PDF-picked");
  write_file(b, "%PDF-dropped");
  script.answers.push_back(chosen(a));
  auto announced = app::pick_pdf(state, script.dialogs());
  ASSERT_TRUE(announced);

  nlohmann::json dropped_payload;
  ASSERT_TRUE(app::dropped(state, {b}, [&](const nlohmann::json& p) -> zarto::Result<std::size_t> {
    dropped_payload = p;
    return std::size_t{1};
  }));
  // The read the pick started is refused; the drop's own read gets the dropped file.
  EXPECT_EQ(app::read_pdf(state, announced->get<std::string>()).error(),
            "reading " + a + " failed: another PDF was picked or dropped since");
  auto read = app::read_pdf(state, dropped_payload.get<std::string>());
  ASSERT_TRUE(read) << read.error();
  auto bytes = read->read();
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "%PDF-dropped");
}

// The proposal joins the opened file's stem, the page's suffix and ".pdf" in the opened file's
// folder; a cancel answers null, writes nothing and keeps the earlier copy as the one to reveal.
TEST_F(FileCommands, CancelledSaveKeepsTheEarlierCopy) {
  const std::string a = dir.file("contrato.pdf"), out = dir.file("out.pdf");
  write_file(a, "%PDF");
  open(a);
  script.answers.push_back(chosen(out));
  ASSERT_TRUE(app::save_pdf(state, script.dialogs(), save_call(bytes_of("first"), "-firmado")));
  EXPECT_EQ(script.proposed_name, "contrato-firmado.pdf");
  EXPECT_EQ(script.proposed_folder, dir.path());
  script.answers.push_back(cancelled());
  EXPECT_EQ(text_of(app::save_pdf(state, script.dialogs(), save_call(bytes_of("second")))), "null");
  EXPECT_EQ(read_file(out), "first");
  ASSERT_TRUE(app::reveal_file(state, desktop.desktop()));
  EXPECT_EQ(desktop.revealed, std::vector<std::string>{out});
}

TEST_F(FileCommands, AnEmptyBodyIsWrittenAsAnEmptyFile) {
  const std::string a = dir.file("a.pdf"), out = dir.file("empty.pdf");
  write_file(a, "%PDF");
  // The old content shows that the save replaces the whole file rather than leaving bytes behind.
  write_file(out, "old content");
  open(a);
  script.answers.push_back(chosen(out));
  ASSERT_TRUE(app::save_pdf(state, script.dialogs(), save_call({})));
  EXPECT_EQ(read_file(out), "");
}

TEST_F(FileCommands, AFileOfA250ByteNameIsSavedUnderTheProposedName) {
  // The opened name is 246 + 4 = 250 bytes; 246 + 8 + 4 would be 258, so the proposal shortens the
  // stem to 243 bytes and reaches exactly 255.
  const std::string a = dir.file(std::string(246, 'n') + ".pdf");
  write_file(a, "%PDF");
  open(a);
  // The proposal fills the 255 bytes of a file name; the temporary file beside it still fits.
  const std::string out = dir.file(std::string(243, 'n') + "-firmado.pdf");
  script.answers.push_back(chosen(out));
  ASSERT_TRUE(app::save_pdf(state, script.dialogs(), save_call(bytes_of("signed"), "-firmado")));
  EXPECT_EQ(dir.path() + "/" + script.proposed_name, out);
  EXPECT_EQ(read_file(out), "signed");
}

// Every error text of the file commands, each from the shortest road to it.
TEST_F(FileCommands, EveryErrorText) {
  const std::string pdf = dir.file("doc.pdf"), gone = dir.file("gone.pdf"), folder = dir.file("x.pdf");
  write_file(pdf, "%PDF");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  auto fifo = dir.file("pipe.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto error_of = [](auto&& result) { return result ? std::string("(no error)") : result.error(); };

  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"pick gives a URL",
       [&] {
         // An error answer stands for a non-local choice; its text, the URI, is carried into the
         // message.
         script.answers.push_back(zarto::Error{"sftp://host/doc.pdf"});
         return error_of(app::pick_pdf(state, script.dialogs()));
       },
       "the chosen file is not a local path: sftp://host/doc.pdf"},
      {"read without pick", [&] { return error_of(app::read_pdf(state, pdf)); },
       "no PDF was picked or dropped to read"},
      {"read of a deleted file", [&] { return error_of(pick_and_read(gone)); },
       "reading " + gone + " failed: No such file or directory"},
      {"read again after the failure", [&] { return error_of(app::read_pdf(state, gone)); },
       "no PDF was picked or dropped to read"},
      {"read of a folder", [&] { return error_of(pick_and_read(folder)); },
       "reading " + folder + " failed: Is a directory"},
      {"read of a FIFO", [&] { return error_of(pick_and_read(fifo)); },
       "reading " + fifo + " failed: it is not a regular file"},
      {"read of a device", [&] { return error_of(pick_and_read("/dev/zero")); },
       "reading /dev/zero failed: it is not a regular file"},
      {"accept without read", [&] { return error_of(app::accept_pdf(state, pdf)); }, pdf + " is not the PDF last read"},
      {"save with a JSON body",
       [&] {
         // A JSON body is refused; save_pdf takes only raw bytes.
         return error_of(
             app::save_pdf(state, script.dialogs(), webshell::Call{"save_pdf", nlohmann::json::object(), {}, "main"}));
       },
       "save_pdf expects the PDF as a raw body"},
      {"save with nothing open", [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, {}))); },
       "no PDF is open"},
      {"open the document", [&] { return error_of(app::open_file(state, desktop.desktop())); },
       "the signed PDF has not been saved"},
      {"reveal before saving", [&] { return error_of(app::reveal_file(state, desktop.desktop())); },
       "the signed PDF has not been saved"},
      {"open pdf (setup)",
       [&] {
         // Before this case the same call stops at "no PDF is open" even without a suffix header,
         // so the open check comes first; after it, that call fails on the header.
         open(pdf);
         return std::string("ok");
       },
       "ok"},
      {"save without suffix", [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, {}))); },
       "save_pdf needs an x-signed-suffix header"},
      {"suffix not text",
       [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, "-sign\xC3\xA9"))); },
       "the x-signed-suffix header is not text: it holds a byte outside visible ASCII"},
      {"suffix in other case",
       [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, "-Signed"))); },
       "unexpected x-signed-suffix \"-Signed\""},
      {"empty suffix", [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, ""))); },
       "unexpected x-signed-suffix \"\""},
      {"suffix with quote and tab",
       [&] { return error_of(app::save_pdf(state, script.dialogs(), save_call({}, "a\"\\\tb"))); },
       "unexpected x-signed-suffix \"a\\\"\\\\\\tb\""},
      {"save answer a URL",
       [&] {
         script.answers.push_back(zarto::Error{"smb://share/doc.pdf"});
         return error_of(app::save_pdf(state, script.dialogs(), save_call({})));
       },
       "the chosen location is not a local path: smb://share/doc.pdf"},
      {"save into a missing folder",
       [&] {
         // A missing folder and a folder at the path are both reported with the system's error
         // text after "writing <path> failed:".
         script.answers.push_back(chosen(dir.file("no/such/out.pdf")));
         return error_of(app::save_pdf(state, script.dialogs(), save_call({})));
       },
       "writing " + dir.file("no/such/out.pdf") + " failed: No such file or directory"},
      {"save over a folder",
       [&] {
         script.answers.push_back(chosen(folder));
         return error_of(app::save_pdf(state, script.dialogs(), save_call({})));
       },
       "writing " + folder + " failed: Is a directory"},
      {"open a saved copy the desktop refuses",
       [&] {
         // Saves to gone.pdf, deletes it, then opens with a desktop that refuses; the saved path
         // stays recorded, which the next case uses to reveal a missing file.
         script.answers.push_back(chosen(gone));
         if (!app::save_pdf(state, script.dialogs(), save_call({}))) return std::string("save failed");
         unlink(gone.c_str());
         app::Desktop refusing{[](const std::string&) { return zarto::Status(zarto::fail("no handler")); },
                               desktop.desktop().reveal};
         return error_of(app::open_file(state, refusing));
       },
       "opening " + gone + " failed: no handler"},
      {"reveal a deleted copy", [&] { return error_of(app::reveal_file(state, desktop.desktop())); },
       "showing " + gone + " in the file manager failed: No such file or directory"},
      {"drop with no window",
       [&] {
         // The send callback's failure is wrapped with the drop's own prefix.
         return error_of(app::dropped(state, {pdf}, [](const nlohmann::json&) -> zarto::Result<std::size_t> {
           return zarto::fail("there is no window to send the event pdf-dropped to");
         }));
       },
       "telling the page about the dropped files failed: there is no window to send the event pdf-dropped to"},
  };
  // The suffix cases show the header must be visible ASCII and exactly an accepted suffix, case
  // included, and that the message escapes quote, backslash and tab.
  for (auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST_F(FileCommands, ADamagedStateAnswersEveryCommandWithOneText) {
  // A throw inside `with` makes it return false and leaves the state damaged; from then on every
  // command answers kPoisonedText.
  EXPECT_FALSE(state.with([](app::Files&) { throw std::runtime_error("midway"); }));
  const std::string poisoned = app::kPoisonedText;
  script.answers.push_back(chosen(dir.file("a.pdf")));
  EXPECT_EQ(app::pick_pdf(state, script.dialogs()).error(), poisoned);
  EXPECT_EQ(app::read_pdf(state, "x").error(), poisoned);
  EXPECT_EQ(app::accept_pdf(state, "x").error(), poisoned);
  EXPECT_EQ(app::save_pdf(state, script.dialogs(), save_call({})).error(), poisoned);
  EXPECT_EQ(app::open_file(state, desktop.desktop()).error(), poisoned);
  EXPECT_EQ(app::reveal_file(state, desktop.desktop()).error(), poisoned);
  auto none = [](const nlohmann::json&) -> zarto::Result<std::size_t> { return std::size_t{1}; };
  EXPECT_EQ(app::dropped(state, {"/a.pdf"}, none).error(), poisoned);
}

// Judged on the text alone: the first path with a .pdf extension in any case wins, a trailing
// slash is looked past, and a bare ".pdf" name or a later extension does not count.
TEST(Drops, FirstPdfByExtensionInAnyCase) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> pdf;
  } cases[] = {
      {{"/d/notes.txt", "/d/b.PDF", "/d/c.pdf"}, "/d/b.PDF"},
      {{"/d/notes.txt", "/d/readme"}, std::nullopt},
      {{"/d/a.b.pdf"}, "/d/a.b.pdf"},
      {{"/d/.pdf", "/d/pdf", "/d/x.pdf.txt"}, std::nullopt},
      {{"/d/folder.pdf/"}, "/d/folder.pdf/"},
      {{"/d/Report.Pdf"}, "/d/Report.Pdf"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::first_pdf(c.paths), c.pdf) << c.paths.size();
}

TEST(Drops, PickedOnlyWhenThereIsAPdfAndTheEventAlwaysGoes) {
  FileState state;
  std::vector<nlohmann::json> sent;
  auto send = [&](const nlohmann::json& p) -> zarto::Result<std::size_t> {
    sent.push_back(p);
    return std::size_t{1};
  };
  // The first drop picks b.PDF; the second holds no PDF, so it sends null and leaves that pick in
  // place.
  ASSERT_TRUE(app::dropped(state, {"/d/t.txt", "/d/b.PDF", "/d/c.pdf"}, send));
  ASSERT_TRUE(app::dropped(state, {"/d/t.txt"}, send));
  EXPECT_EQ(snapshot(state).picked, "/d/b.PDF");
  EXPECT_EQ(nlohmann::json(sent).dump(), R"(["/d/b.PDF",null])");
  // A page that does not listen yet is no failure.
  EXPECT_TRUE(app::dropped(state, {"/d/c.pdf"},
                           [](const nlohmann::json&) -> zarto::Result<std::size_t> { return std::size_t{0}; }));
}

TEST(Paths, DisplayFormReplacesEachInvalidSequenceOnce) {
  struct Case {
    std::string path, shown;
  } cases[] = {
      {"/home/ana/contrato.pdf", "/home/ana/contrato.pdf"},
      {"/d/a\xC3\xB1o.pdf", "/d/a\xC3\xB1o.pdf"},                      // valid ñ
      {"/d/\xFF.pdf", "/d/\xEF\xBF\xBD.pdf"},                          // a lone invalid byte
      {"/d/\xE2\x82.pdf", "/d/\xEF\xBF\xBD.pdf"},                      // a truncated sequence: one
      {"/d/\xF0\x9F\x98", "/d/\xEF\xBF\xBD"},                          // truncated at the end
      {"/d/\xC0\xAF", "/d/\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"/d/\xED\xA0\x80", "/d/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three
      {"/d/\xE2\x82\x41",
       "/d/\xEF\xBF\xBD"
       "A"},                                                                           // the breaking byte stays
      {"/d/\xF4\x90\x80\x80", "/d/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(app::display_form(c.path), c.shown) << c.path;
}

// Only a final .pdf extension, in any case, is swapped for suffix plus ".pdf"; another extension
// or none stays and gets both appended; the folder is the parent, "/" for a file at the root.
TEST(Paths, ProposedSaveNames) {
  struct Case {
    std::string opened, suffix, name;
    std::optional<std::string> folder;
  } cases[] = {
      {"/F/contrato.pdf", "-firmado", "contrato-firmado.pdf", "/F"},
      {"/F/archive.tar.pdf", "-signed", "archive.tar-signed.pdf", "/F"},
      {"/F/Report.PDF", "-signed", "Report-signed.pdf", "/F"},
      {"/F/.hidden", "-signed", ".hidden-signed.pdf", "/F"},
      {"/F/..pdf", "-signed", ".-signed.pdf", "/F"},
      {"/F/noext", "-signed", "noext-signed.pdf", "/F"},
      {"/a.pdf", "-signed", "a-signed.pdf", "/"},
      {"/F/d\xFF\xFEz.pdf", "-signed", "d\xEF\xBF\xBD\xEF\xBF\xBDz-signed.pdf", "/F"},
      {"/F/\xE2\x82.pdf", "-firmado", "\xEF\xBF\xBD-firmado.pdf", "/F"},
  };
  for (const auto& c : cases) {
    auto name = app::proposed_save_name(c.opened, c.suffix);
    ASSERT_TRUE(name) << c.opened;
    EXPECT_EQ(*name, c.name) << c.opened;
    EXPECT_EQ(app::save_folder(c.opened), c.folder) << c.opened;
  }
  // A path without a last name component, "/", "/F/.." or an empty path, gets no proposal.
  for (std::string nameless : {"/", "/F/..", ""})
    EXPECT_EQ(app::proposed_save_name(nameless, "-signed").error(), nameless + " has no file name") << nameless;
}

// Worked limit: for "-signed" the tail is 11 bytes, leaving 244 for the stem; in 3-byte characters
// that is 81 whole characters, 243 bytes.
TEST(Paths, ProposedNamesFitAFileNameAndCutNoCharacter) {
  // Open files of every name length up to 255 bytes, in characters of one to four bytes.
  for (std::string character : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x84"}) {
    for (std::string suffix : {"-signed", "-firmado"}) {
      const std::string tail = suffix + ".pdf";
      // The opened name, stem plus ".pdf", itself stays within 255 bytes.
      for (std::string stem = character; stem.size() + 4 <= 255; stem += character) {
        auto name = app::proposed_save_name("/F/" + stem + ".pdf", suffix);
        ASSERT_TRUE(name) << stem;
        ASSERT_LE(name->size(), 255u) << stem;
        ASSERT_TRUE(name->ends_with(tail)) << *name;
        const std::string kept = name->substr(0, name->size() - tail.size());
        // The stem's start, shortened by whole characters and only as far as it must be.
        EXPECT_TRUE(stem.starts_with(kept)) << *name;
        // Whole characters only: for "-firmado" (tail 12) and 4-byte characters, 243 bytes allow
        // 60 characters, 240 bytes.
        EXPECT_EQ(kept.size(), std::min(stem.size(), (255 - tail.size()) / character.size() * character.size()))
            << stem.size() << " bytes of " << character;
      }
    }
  }
  // A character that display_form writes in three bytes counts as three.
  EXPECT_EQ(app::proposed_save_name("/F/" + std::string(84, '\xFF') + ".pdf", "-signed").value(), [] {
    std::string s;
    for (int i = 0; i < 81; ++i) s += "\xEF\xBF\xBD";
    return s + "-signed.pdf";
  }());
}

// Writing through a link replaces the content of the file it points to, keeps the link a link and
// keeps the target's mode 0640.
TEST(AtomicWrite, KeepsPermissionsAndWritesThroughALink) {
  TempDir dir;
  const std::string target = dir.file("t.pdf"), link = dir.file("link.pdf");
  write_file(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(app::write_file_atomically(link, bytes_of("new")));
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(target), "new");

  const std::string fresh = dir.file("new.pdf");
  // With umask 022 the new file comes out 0644; the old mask is restored at once.
  mode_t mask = umask(022);
  ASSERT_TRUE(app::write_file_atomically(fresh, bytes_of("x")));
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(listing_of(dir), "link.pdf\nnew.pdf\nt.pdf\n");  // no temporary file left
}

TEST(AtomicWrite, AWriteFailingHalfWayLeavesTheOriginalWhole) {
  TempDir dir;
  const std::string target = dir.file("t.pdf");
  const std::string original(3000, 'o');
  write_file(target, original);
  // Files may grow to 4 KiB only: the new 8 KiB stop half way, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = app::write_file_atomically(target, Bytes(8192, 'n'));
  // The limit is restored before any assertion can return early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "writing " + target + " failed: File too large");
  // The 3000-byte original survives whole, so the partial write never reached the target.
  EXPECT_EQ(read_file(target), original);
  EXPECT_EQ(listing_of(dir), "t.pdf\n");
}

// What a save must not write over. The planted link is another user's, as one left in a
// shared folder: a save through it would have written into the file it points to.
TEST(AtomicWrite, RefusesAnotherUsersLinkAndWhatIsNotARegularFile) {
  TempDir dir;
  const std::string kept = dir.file("important.txt");
  write_file(kept, "the user's own words");
  const std::string own_link = dir.file("own-link.pdf"), planted = dir.file("report-signed.pdf");
  const std::string fifo = dir.file("pipe.pdf"), socket_path = dir.file("socket.pdf");
  ASSERT_EQ(symlink(kept.c_str(), planted.c_str()), 0);
  // A link to the planted link: the refusal must follow the chain, not judge only the last link.
  ASSERT_EQ(symlink(planted.c_str(), own_link.c_str()), 0);  // the user's link to the planted one
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  zarto::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  // The zero-initialised sun_path keeps a terminating zero after the copy, which the size check
  // above leaves room for.
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Only root can make a link another user's, or a device node (/dev/null's numbers).
  const bool other_user = geteuid() == 0 && lchown(planted.c_str(), 4242, 4242) == 0;
  const std::string device = dir.file("null.pdf");
  const bool has_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string path, cause;
    mode_t type;  // what stays at the path
    // Root-only cases are skipped, not failed.
    bool possible = true;
  } cases[] = {
      {planted, "it is a symbolic link of another user", S_IFLNK, other_user},
      {own_link, "it is a symbolic link of another user", S_IFLNK, other_user},
      {fifo, "it is not a regular file", S_IFIFO},
      {socket_path, "it is not a regular file", S_IFSOCK},
      {device, "it is not a regular file", S_IFCHR, has_device},
  };
  for (const auto& c : cases) {
    if (!c.possible) continue;
    auto written = app::write_file_atomically(c.path, bytes_of("%PDF-1.7 signed"));
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), "writing " + c.path + " failed: " + c.cause);
    struct stat info {};
    ASSERT_EQ(lstat(c.path.c_str(), &info), 0) << c.path;
    // After each refusal the path still holds the same kind of object.
    EXPECT_EQ(info.st_mode & S_IFMT, c.type) << c.path;
  }
  // The file behind the planted link keeps its words, so no case wrote through a link.
  EXPECT_EQ(read_file(kept), "the user's own words");
  // The listing shows nothing was added or removed.
  EXPECT_EQ(listing_of(dir), std::string("important.txt\n") + (has_device ? "null.pdf\n" : "") +
                                 "own-link.pdf\npipe.pdf\nreport-signed.pdf\nsocket.pdf\n");
}

// A save killed half way (here by the file-size limit's signal, in a child) leaves the old
// file whole and no temporary file beside it.
TEST(AtomicWrite, ASaveKilledHalfWayLeavesNothingBehind) {
  TempDir dir;
  const std::string target = dir.file("t.pdf");
  const std::string original(3000, 'o');
  write_file(target, original);
  // Runs in the child: default SIGXFSZ and a 4 KiB limit make the 64 KiB write kill it mid-save;
  // exit(0) runs only if it was not killed, which the expectation below counts as a failure.
  auto save_with_little_room = [&] {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit small = {.rlim_cur = 4096, .rlim_max = 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    (void)app::write_file_atomically(target, Bytes(64 * 1024, 'n'));
    std::exit(0);
  };
  // Forked as it is, so that the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(save_with_little_room(), testing::KilledBySignal(SIGXFSZ), "");
  // The parent then finds the 3000-byte original and no leftover temporary file.
  EXPECT_EQ(read_file(target), original);
  EXPECT_EQ(listing_of(dir), "t.pdf\n");
}

// Where the file system has no unnamed files, a killed save leaves its named temporary
// file: the next save into that folder removes those no running save holds, and only those
// of the user's own.
TEST(AtomicWrite, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  TempDir dir;
  const std::string target = dir.file("t.pdf");
  write_file(target, "old");
  // Only names of the form .zarto-save- plus six characters are treated as temporary;
  // ".zarto-save-x" stays.
  const std::string stale = dir.file(".zarto-save-Ab12Cd"), held = dir.file(".zarto-save-Held00");
  const std::string others = dir.file(".zarto-save-Other0"), unrelated = dir.file(".zarto-save-x");
  for (const auto& path : {stale, held, others, unrelated}) write_file(path, "part of a save");
  const bool other_user = geteuid() == 0 && chown(others.c_str(), 4242, 4242) == 0;
  zarto::UniqueFd holder(open(held.c_str(), O_RDONLY | O_CLOEXEC));
  // An exclusive flock marks a save still running, so its file must survive the cleanup.
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);  // a save still running in another process

  ASSERT_TRUE(app::write_file_atomically(target, bytes_of("new")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(access(held.c_str(), F_OK), 0);
  EXPECT_EQ(access(unrelated.c_str(), F_OK), 0);
  // The ownership case holds only when running as root could hand the file to another user.
  if (other_user) {
    EXPECT_EQ(access(others.c_str(), F_OK), 0);
  }
}

}  // namespace
