// A desktop for the opener tests: temporary XDG folders in which a test desktop entry is,
// or is not, the default handler of https addresses. GIO reads the XDG folders once per
// process, so each test that opens an address runs in a process of its own (as ctest runs
// every test).
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "env_guard.h"
#include "test_server.h"

namespace testing_support {

class TestDesktop {
 public:
  explicit TestDesktop(bool with_browser) {
    const std::string data = dir_.file("data");
    const std::string config = dir_.file("config");
    const std::string empty = dir_.file("empty");
    run("mkdir -p '" + data + "/applications' '" + config + "' '" + empty + "'");
    if (with_browser) {
      // The "browser" writes the address it was given to a file.
      write_file(dir_.file("browser.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened_file() + ".part'\nmv '" +
                                              opened_file() + ".part' '" + opened_file() + "'\n");
      run("chmod +x '" + dir_.file("browser.sh") + "'");
      write_file(data + "/applications/zarto-test-browser.desktop",
                 "[Desktop Entry]\nType=Application\nName=Zarto Test Browser\nExec=" + dir_.file("browser.sh") +
                     " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
      write_file(config + "/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=zarto-test-browser.desktop\n"
                 "x-scheme-handler/http=zarto-test-browser.desktop\n");
    }
    env_.set("XDG_DATA_HOME", data);
    env_.set("XDG_CONFIG_HOME", config);
    env_.set("XDG_DATA_DIRS", empty);
    env_.set("XDG_CONFIG_DIRS", empty);
    env_.set("XDG_CURRENT_DESKTOP", "");
    env_.set("GIO_USE_VFS", "local");
    env_.unset("DBUS_SESSION_BUS_ADDRESS");
  }

  std::string opened_file() const { return dir_.file("opened"); }

  // The address the browser was started with, once it has written it.
  std::string wait_for_opened(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = read_file(opened_file());
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

 private:
  TempDir dir_;
  EnvGuard env_;
};

}  // namespace testing_support
