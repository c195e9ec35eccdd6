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

TEST(ShellRun, AMenuThatCannotBeBuiltStopsBeforeTheLoop) {
  struct Case {
    const char* name;
    webshell::Shell::MenuBuilder builder;
    const char* message;
  } cases[] = {
      {"the builder fails",
       [](webshell::Shell&) -> zarto::Result<webshell::MenuBar> { return zarto::fail("no labels"); },
       "the application failed to start: no labels"},
      {"an unreadable accelerator",
       [](webshell::Shell&) -> zarto::Result<webshell::MenuBar> {
         webshell::MenuItem item;
         item.label = "New";
         item.id = "new";
         item.accelerator = "Ctrl+Nope";
         return webshell::MenuBar{{"File", {item}}};
       },
       "the application failed to start: the menu item New: the accelerator \"Ctrl+Nope\" cannot be read: unknown key "
       "Nope"},
  };
  for (const auto& c : cases) {
    webshell::Shell shell(empty_context(), {});
    shell.set_menu_builder(c.builder);
    bool set_up = false;
    testing::internal::CaptureStderr();
    int status = shell.run([&set_up](webshell::Shell&) -> zarto::Status {
      set_up = true;
      return zarto::ok_status();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_FALSE(set_up) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << err;
  }
}

// Each start of the shell runs the sandbox probe and starts the web context's processes; no
// start may wait on the processes an earlier or the same start made.
TEST(ShellRun, StartsAgainAndAgainInOneProcess) {
  for (int start = 0; start < 40; ++start) {
    webshell::Shell shell(empty_context(), {});
    EXPECT_EQ(shell.run([](webshell::Shell& s) -> zarto::Status {
      s.quit();
      return zarto::ok_status();
    }),
              0)
        << "start " << start;
  }
}

}  // namespace
