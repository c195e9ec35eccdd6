// The web process paints on the CPU exactly when the system has no render device and the
// user's environment has not chosen already; the answer says which mode is in effect, and
// painting on the CPU turns the DMA-BUF renderer off unless the user chose.
#include "painting_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Environment variables the code under test reads and may set; each case presets them and reads
// them back.
constexpr const char* kSwitch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";

// A throwaway device folder named by process id. Any leftover folder of that name is cleared
// first. Each node is written as a one-byte file.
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
    bool render_device;
    const char* preset;
    const char* expected;
    bool cpu;
    const char* dmabuf_preset;
    const char* dmabuf_expected;
  } cases[] = {
      {"no device folder", {}, false, false, nullptr, "1", true, nullptr, "1"},
      {"display card only", {"card0"}, true, false, nullptr, "1", true, nullptr, "1"},
      {"render node", {"card0", "renderD128"}, true, true, nullptr, nullptr, false, nullptr, nullptr},
      {"user's choice kept", {}, false, false, "0", "0", false, nullptr, nullptr},
      {"user's CPU choice with a render node", {"renderD128"}, true, true, "1", "1", true, nullptr, "1"},
      {"user's DMA-BUF choice kept", {}, false, false, nullptr, "1", true, "0", "0"},
  };
  // A null preset unsets the variable, so each case starts from its own presets and not from what
  // the case before it left.
  const auto set = [](const char* name, const char* preset) {
    if (preset)
      setenv(name, preset, 1);
    else
      unsetenv(name);
  };
  // A missing variable reads as "(unset)", which keeps it apart from an empty value in the
  // comparisons below.
  const auto read = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string("(unset)");
  };
  for (const auto& c : cases) {
    TempDevices devices(c.nodes);
    // Removing the folder the guard made tests a device path that does not exist.
    if (!c.folder) fs::remove_all(devices.dir);
    set(kSwitch, c.preset);
    set(kDmabuf, c.dmabuf_preset);
    // Only renderD128 counts as a render device; card0 alone does not. A preset CPU switch is kept
    // and decides the mode, even with a render node. The DMA-BUF variable becomes "1" only when it
    // was unset and CPU painting results.
    EXPECT_EQ(webshell::detail::has_render_device(devices.dir), c.render_device) << c.name;
    EXPECT_EQ(webshell::detail::choose_painting_mode(devices.dir), c.cpu) << c.name;
    EXPECT_EQ(read(kSwitch), c.expected ? c.expected : "(unset)") << c.name;
    EXPECT_EQ(read(kDmabuf), c.dmabuf_expected ? c.dmabuf_expected : "(unset)") << c.name;
  }
  // Cleared so the last case's values do not reach later tests in this process.
  unsetenv(kSwitch);
  unsetenv(kDmabuf);
}

}  // namespace
