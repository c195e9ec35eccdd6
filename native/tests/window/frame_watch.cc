// Watches what the screen shows of a window, frame after frame, from the moment it is mapped:
// for the real-window tests of how a window first appears. Started before the program, it
// prints "ready"; it waits for a mapped top-level window of the given name (wider than 200
// pixels), prints "shown", and reads the window's area off the screen as fast as the server
// answers (the web view draws on a surface of its own, which a capture of the window itself
// misses) until its standard input closes. Then it prints one line:
//   frames <samples> white <largest share of near-white pixels in one sample> last <that share in the last sample>
// A pixel is near white when each of its channels is at least 230.
//   zarto_frame_watch <window name>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

struct Area {
  Window window;
  int x, y, width, height;
};

std::optional<Area> find_window(Display* display, const char* name) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Area> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.width <= 200) continue;
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) && title) {
      if (std::strcmp(title, name) == 0)
        found = Area{children[i], attributes.x, attributes.y, attributes.width, attributes.height};
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

bool input_closed() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 0) <= 0) return false;
  char buffer[256];
  return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

// The share of the area's pixels that are near white, as the screen shows them now.
std::optional<double> white_share(Display* display, const Area& area) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  long white = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      if (std::min({r, g, b}) >= 230) ++white;
    }
  }
  XDestroyImage(image);
  return static_cast<double>(white) / (static_cast<double>(area.width) * area.height);
}

}  // namespace

// A window that goes away between two questions is no reason to stop watching.
int ignore_error(Display*, XErrorEvent*) { return 0; }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarto_frame_watch <window name>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "zarto_frame_watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::puts("ready");
  std::optional<Area> area;
  long frames = 0;
  double largest = 0, last = 0;
  while (!input_closed()) {
    if (!area) {
      area = find_window(display, argv[1]);
      if (area) std::puts("shown");
      continue;
    }
    // The window may move or grow as it is placed: follow it.
    XWindowAttributes now{};
    if (XGetWindowAttributes(display, area->window, &now) && now.map_state == IsViewable) {
      area->x = now.x;
      area->y = now.y;
      area->width = now.width;
      area->height = now.height;
    }
    if (auto share = white_share(display, *area)) {
      ++frames;
      last = *share;
      largest = std::max(largest, *share);
    }
  }
  std::printf("frames %ld white %.4f last %.4f\n", frames, largest, last);
  XCloseDisplay(display);
  return 0;
}
