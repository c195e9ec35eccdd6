/*
 * Checks how the main window's requested size is fitted and centred in the primary work area, and
 * that setting up stops with status 1 when the configuration lacks the main window.
 */
#include "startup.h"

#include <gtest/gtest.h>

namespace {

TEST(MainWindowPlacement, FitsAndCentresInThePrimaryWorkArea) {
  struct Case {
    const char* what;
    std::optional<app::WorkArea> monitor;
    app::Placement expected;
  } cases[] = {
      {"laptop", app::WorkArea{0, 25, 1440, 875, 1}, {1100, 835, 162, 25}},
      {"the same laptop in physical pixels at scale 2", app::WorkArea{0, 50, 2880, 1750, 2}, {1100, 835, 162, 25}},
      {"large screen", app::WorkArea{0, 25, 2560, 1415, 1}, {1100, 860, 722, 282.5}},
      {"narrower and lower than the entry", app::WorkArea{100, 30, 1000, 700, 1}, {984, 660, 100, 30}},
      {"a 1366 x 768 laptop under a 27-pixel top bar", app::WorkArea{0, 27, 1366, 741, 1}, {1100, 701, 125, 27}},
      {"no monitor", std::nullopt, {1100, 860, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    app::Placement p = app::place_main_window(1100, 860, c.monitor);
    EXPECT_DOUBLE_EQ(p.width, c.expected.width) << c.what;
    EXPECT_DOUBLE_EQ(p.height, c.expected.height) << c.what;
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
}

TEST(MainWindow, AConfigurationWithoutItStopsTheSetUp) {
  webshell::Context context;
  // The only window is labelled "other", so no entry for the main window exists.
  context.windows.push_back(webshell::WindowEntry{.label = "other", .title = "", .url = "index.html"});
  webshell::Shell shell(std::move(context), {});
  testing::internal::CaptureStderr();
  int status = shell.run([](webshell::Shell& s) { return app::create_main_window(s); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("setting up the application failed: the main window is missing from the configuration"),
            std::string::npos)
      << err;
}

}  // namespace
