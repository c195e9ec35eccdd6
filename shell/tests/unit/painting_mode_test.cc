// The web process paints on the CPU exactly when the system has no render device and the
// user's environment has not chosen already; the answer says which mode is in effect.
#include "painting_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kSwitch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct TempDevices {
  fs::path dir = fs::temp_directory_path() / ("painting-mode-" + std::to_string(::getpid()));
  explicit TempDevices(const std::vector<std::string>& nodes) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& n : nodes) std::ofstream(dir / n).put('\0');
  }
  ~TempDevices() { fs::remove_all(dir); }
};

TEST(PaintingMode, CpuPaintingOnlyWithoutARenderDevice) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;
    bool folder;
    const char* preset;
    const char* expected;
    bool cpu;
  } cases[] = {
      {"no device folder", {}, false, nullptr, "1", true},
      {"display card only", {"card0"}, true, nullptr, "1", true},
      {"render node", {"card0", "renderD128"}, true, nullptr, nullptr, false},
      {"user's choice kept", {}, false, "0", "0", false},
      {"user's CPU choice with a render node", {"renderD128"}, true, "1", "1", true},
  };
  for (const auto& c : cases) {
    TempDevices devices(c.nodes);
    if (!c.folder) fs::remove_all(devices.dir);
    if (c.preset) setenv(kSwitch, c.preset, 1);
    else unsetenv(kSwitch);
    const bool render_node = c.folder && std::ranges::any_of(c.nodes, [](const std::string& n) { return n.starts_with("renderD"); });
    EXPECT_EQ(webshell::detail::has_render_device(devices.dir), render_node) << c.name;
    EXPECT_EQ(webshell::detail::choose_painting_mode(devices.dir), c.cpu) << c.name;
    const char* value = std::getenv(kSwitch);
    EXPECT_EQ(value ? std::string(value) : "(unset)", c.expected ? c.expected : "(unset)") << c.name;
  }
  unsetenv(kSwitch);
}

}  // namespace
