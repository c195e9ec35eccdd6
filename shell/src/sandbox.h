// Whether the web process can run in WebKit's bubblewrap sandbox here. Without user
// namespaces (some containers) bwrap cannot start and neither could the web process, so
// the shell asks bwrap first and runs the web process unsandboxed only when it must.
#pragma once

#include <future>

#include "zarto/result.h"

namespace webshell::detail {

// Runs bwrap once in the namespaces the sandbox uses, on a thread of its own begun at
// construction: start-up goes on with GTK meanwhile, and takes the answer before the web
// context starts any process. The environment and the programs' paths are read
// at construction, on the caller's thread.
class SandboxProbe {
 public:
  SandboxProbe();
  // Waits for the answer, the failure as a sentence; once only.
  zarto::Status take() { return answer_.get(); }

 private:
  std::future<zarto::Status> answer_;
};

}  // namespace webshell::detail
