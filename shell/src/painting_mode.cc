#include "painting_mode.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace webshell::detail {

bool has_render_device(const std::filesystem::path& devices) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool choose_painting_mode(const std::filesystem::path& devices) {
  // WebKit's own switch, read by each web process, which inherits this environment.
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (!has_render_device(devices)) setenv(kCpuPainting, "1", /*overwrite=*/0);
  // The switch is on when set to anything but "0".
  const char* value = std::getenv(kCpuPainting);
  const bool cpu = value != nullptr && std::string_view(value) != "0";
  // Without compositing (see the header) WebKit's DMA-BUF renderer has no frames to carry,
  // yet setting it up starts OpenGL in the UI process before the first web process can start.
  if (cpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  return cpu;
}

}  // namespace webshell::detail
