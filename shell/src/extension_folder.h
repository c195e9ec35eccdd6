// Where the web process's extension (extension/reply_taker.cc) is looked for, and whether
// the folder found may be given to WebKit, which loads every module in it into the web
// process. Looked for only where the build put it: beside the running program
// (/proc/self/exe), at the installed place relative to it, at the installed place compiled
// in, and, in test builds only, in the build tree.
#pragma once

#include <string>
#include <vector>

#include "zarto/result.h"

namespace webshell::detail {

// The folders looked at, in order; the first that exists is the one used or refused.
std::vector<std::string> extension_folder_candidates();

// Why `folder` must not be used, or nothing when it may: it must be a real folder (and its
// parent one no other user can change), owned by the user or root, writable by no one else,
// and hold the program's module alone, also owned by the user or root and writable by no
// one else.
zarto::Status check_extension_folder(const std::string& folder, const std::string& module_name);

// The folder to give WebKit, or the sentence to print on standard error when there is none
// (large replies then take the plain path).
zarto::Result<std::string> find_extension_folder();

}  // namespace webshell::detail
