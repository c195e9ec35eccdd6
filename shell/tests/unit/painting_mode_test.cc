// The web process paints on the CPU exactly when the system has no render device and the
// user's environment has not chosen already.
#include "painting_mode.h"

#include <gtest/gtest.h>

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
  } cases[] = {
      {"no device folder", {}, false, nullptr, "1"},
      {"display card only", {"card0"}, true, nullptr, "1"},
      {"render node", {"card0", "renderD128"}, true, nullptr, nullptr},
      {"user's choice kept", {}, false, "0", "0"},
  };
  for (const auto& c : cases) {
    TempDevices devices(c.nodes);
    if (!c.folder) fs::remove_all(devices.dir);
    if (c.preset) setenv(kSwitch, c.preset, 1);
    else unsetenv(kSwitch);
    EXPECT_EQ(webshell::detail::has_render_device(devices.dir), c.expected == nullptr) << c.name;
    webshell::detail::choose_painting_mode(devices.dir);
    const char* value = std::getenv(kSwitch);
    EXPECT_EQ(value ? std::string(value) : "(unset)", c.expected ? c.expected : "(unset)") << c.name;
  }
  unsetenv(kSwitch);
}

}  // namespace
