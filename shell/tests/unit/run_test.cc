// How the event loop ends: the shell reports a fatal error as run()'s status and leaves
// ending the process to its caller. Needs a display (the tests run under Xvfb).
#include <gtest/gtest.h>

#include "webshell/shell.h"

namespace {

webshell::Context empty_context() {
  webshell::Context context;
  context.product_name = "run test";
  return context;
}

TEST(ShellRun, EndsWithTheSetupStatus) {
  struct Case {
    const char* name;
    bool fail;
    int status;
    const char* message;
  } cases[] = {
      {"setup succeeds and quits", false, 0, ""},
      {"setup fails", true, 1, "setting up the application failed: no window today\n"},
  };
  for (const auto& c : cases) {
    webshell::Shell shell(empty_context(), {});
    testing::internal::CaptureStderr();
    int status = shell.run([&c](webshell::Shell& s) -> zarto::Status {
      if (c.fail) return zarto::fail("no window today");
      s.quit();
      return zarto::ok_status();
    });
    // GTK may add warnings of its own; the shell's line must be there, and only when due.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("setting up the application failed") != std::string::npos, c.fail) << c.name << err;
    if (c.fail) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.name << err;
    }
    EXPECT_EQ(status, c.status) << c.name;
  }
}

}  // namespace
