// Whether the web process can run in WebKit's bubblewrap sandbox here. Without user
// namespaces (some containers) bwrap cannot start and neither could the web process, so
// the shell asks bwrap first and runs the web process unsandboxed only when it must.
#pragma once

#include "zarto/result.h"

namespace webshell::detail {

// Runs bwrap once in the namespaces the sandbox uses; its failure as a sentence.
zarto::Status sandbox_can_start();

}  // namespace webshell::detail
