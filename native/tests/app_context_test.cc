/*
 * Tests the compiled-in page file table against the built UI folder, the fixed configuration of
 * the application context, and how commands and task failures are answered. Each command test
 * sends a `webshell::Call` through a `Responder` whose callback copies the encoded reply body into
 * a string, which is then compared with the expected JSON text.
 */
#include "app_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"

webshell::FileTable page_files();

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed build is recorded by EXPECT_TRUE before value() is taken.
app::ApplicationContext context() {
  auto c = app::build_application_context(page_files());
  EXPECT_TRUE(c);
  return std::move(c).value();
}

// Each regular file under UI_DIST_DIR must be served byte for byte under "/" plus its relative
// path, and the final size check shows the table holds nothing else.
TEST(PageFiles, EveryBuiltFileIsServedByteIdentical) {
  auto files = page_files();
  std::size_t count = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(UI_DIST_DIR)) {
    if (!e.is_regular_file()) continue;
    // Example: UI_DIST_DIR/pdfjs/cmaps/x.bcmap becomes the key "/pdfjs/cmaps/x.bcmap".
    std::string key = "/" + std::filesystem::relative(e.path(), UI_DIST_DIR).generic_string();
    auto bytes = files.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == read(e.path())) << key;
    ++count;
  }
  EXPECT_EQ(files.size(), count);
  // Files the page needs are named outright, so a build that leaves one out fails even though the
  // walk above would still agree.
  for (const char* key : {"/index.html", "/app.js", "/pdf.worker.min.js", "/pdfjs/wasm/openjpeg_nowasm_fallback.js",
                          "/pdfjs/wasm/jbig2_nowasm_fallback.js", "/pdfjs/cmaps/UniJIS-UCS2-H.bcmap",
                          "/pdfjs/standard_fonts/FoxitSerif.pfb"})
    EXPECT_TRUE(files.find(key)) << key;
}

TEST(PageFiles, OtherPathsHaveNoFile) {
  auto files = page_files();
  // Keys match only exactly: no case folding, percent decoding, dot-segment removal, query
  // stripping or directory index.
  for (const char* key : {"/", "", "index.html", "/app.js/", "/%2e%2e/x", "/../app.js", "/APP.JS", "/app.js?x",
                          "/pdfjs/", "/pdfjs/wasm/openjpeg.wasm"})
    EXPECT_FALSE(files.get(key)) << key;
}

TEST(PageFiles, StoredCompressed) {
  auto files = page_files();
  std::size_t stored = 0, served = 0;
  for (const auto& key : {"/index.html", "/app.js", "/pdf.worker.min.js"}) {
    const auto* f = files.find(key);
    ASSERT_TRUE(f);
    stored += f->stored_size;
    served += f->served_size;
  }
  // Together these three files take less than half as many bytes stored as served.
  EXPECT_LT(stored * 2, served);
}

TEST(ApplicationContext, HoldsTheConfiguration) {
  auto c = context();
  EXPECT_EQ(app::package_version_text(c), ZARTO_BUILD_VERSION);
  EXPECT_EQ(c.shell.product_name, "Zarto PDF");
  EXPECT_EQ(c.package.package_name, "zarto-pdf");
  ASSERT_EQ(c.shell.windows.size(), 1u);
  const auto& main = c.shell.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Zarto PDF");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 1100);
  EXPECT_EQ(main.height, 860);
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 480);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.create);
  EXPECT_EQ(c.shell.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: ipc://localhost 'self'");
  EXPECT_EQ(c.shell.icon.width, 32);
  EXPECT_EQ(c.shell.icon.height, 32);
  EXPECT_EQ(c.shell.grant.window_pattern, "main");
  EXPECT_EQ(c.bundle.icons.size(), 6u);
  EXPECT_EQ(c.bundle.licence, "LicenseRef-proprietary");
}

TEST(ApplicationContext, IconPixelsComeFromTheArtwork) {
  auto c = context();
  // The artwork has transparent corners and an opaque middle.
  const std::uint8_t* px = c.shell.icon.rgba;
  EXPECT_EQ(px[3], 0);
  // Byte 3 is the alpha of the top-left pixel; (16*32+16)*4+3 = 2115 is the alpha of the pixel at
  // row 16, column 16 of the 32x32 image.
  EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(Commands, VersionAndPlatformAnswerAtOnceOtherNamesAreNotOurs) {
  auto c = context();
  app::AppHandle handle;
  handle.context = &c;
  // Names match exactly: a capital letter, a trailing space or a hyphen makes the call not this
  // dispatcher's, and it answers false.
  struct Case {
    const char* name;
    bool handled;
    const char* reply;
  } cases[] = {{"version", true, "\"" ZARTO_BUILD_VERSION "\""},
               {"platform", true, "\"linux\""},
               {"Version", false, ""},
               {"version ", false, ""},
               {"plat-form", false, ""},
               {"pick-pdf", false, ""}};
  for (const auto& k : cases) {
    std::string reply;
    webshell::Call call{k.name, nlohmann::json::object(), {}, "main"};
    {
      webshell::Responder responder([&](webshell::EncodedReply e) { reply.assign(e.body.begin(), e.body.end()); });
      EXPECT_EQ(app::dispatch_command(handle, call, responder), k.handled) << k.name;
      if (!k.handled) responder.json(nullptr);  // the shell would refuse it; keep the dropped-reply text out
    }
    if (k.handled) {
      EXPECT_EQ(reply, k.reply) << k.name;
    }
  }
}

}  // namespace

namespace {

// answer_failures turns each kind of throw into a JSON string reply: a std::exception's what() is
// appended, bad_alloc has its own text, and any other thrown value gets the bare text.
TEST(Commands, AFailureInsideATaskBecomesItsErrorReply) {
  struct Case {
    const char* what;
    std::function<void()> work;
    std::string reply;
  } cases[] = {
      {"an exception", [] { throw std::runtime_error("boom"); }, "\"the command failed unexpectedly: boom\""},
      {"memory runs out", [] { throw std::bad_alloc(); }, "\"the command ran out of memory\""},
      {"something else", [] { throw 42; }, "\"the command failed unexpectedly\""},
  };
  for (const auto& c : cases) {
    std::string reply;
    webshell::Responder responder([&](webshell::EncodedReply e) { reply.assign(e.body.begin(), e.body.end()); });
    app::answer_failures(responder, c.work);
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

}  // namespace
