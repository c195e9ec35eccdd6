// How the web process paints. WebKitGTK paints pages, canvases and compositing layers through
// OpenGL; on a machine with no graphics device to render on (a virtual machine, a remote
// session, a test display) Mesa runs that OpenGL in software, and drawing a page of large
// images that way held the window's frames back for over a second. Without a render device
// the web process paints with its own CPU painter instead, which is many times faster there.
// Painting on the CPU, its web views also take no hardware acceleration: otherwise WebKit
// still keeps every decoded ImageBitmap (a scanned page's JPEG, say) in an OpenGL texture,
// and each draw of it reads the texture back through the software OpenGL. Nor do they set up
// the DMA-BUF renderer, which only carries composited frames.
#pragma once

#include <filesystem>

namespace webshell::detail {

// Whether `devices` (the system's DRM device folder) holds a render node to draw on.
bool has_render_device(const std::filesystem::path& devices);

// Chooses CPU painting for the web processes when there is no render device, unless the
// user's environment already chose; call before the first web process starts. Answers
// whether the web processes paint on the CPU (by this choice or by the user's); when they do,
// the DMA-BUF renderer is turned off too, unless the user's environment chose.
bool choose_painting_mode(const std::filesystem::path& devices = "/dev/dri");

}  // namespace webshell::detail
