// Where the web process's extension (extension/reply_taker.cc) is looked for, and how it
// reaches WebKit, which loads every module of the folder it is given into each web process
// it starts, whenever that is. Looked for only where the build put it: beside the running
// program (/proc/self/exe), at the installed place relative to it when the program itself
// lies in an installed layout (<prefix>/bin), at the installed place compiled in, and, in
// test builds only, in the build tree.
//
// The module is opened once; the open file is checked and read, and what was read is what
// the web process loads, from a copy in the program's private folder. A folder that changes
// after the check (a link re-pointed, a module swapped) changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace webshell::detail {

// The folders looked at, in order; the first that exists is the one used or refused.
std::vector<std::string> extension_folder_candidates();

// The module as read from the file that was checked.
struct ExtensionModule {
  std::string folder;  // where it was found
  std::vector<std::uint8_t> bytes;
};

// The module `module_name` of `folder`, or why it must not be used: the folder must be a
// real folder (and its parent one no other user can change), owned by the user or root,
// writable by no one else, and hold the module alone; the module, opened once, must be a
// regular file owned by the user or root that no one else may write, and carry the mark
// that the build gives the program's own module.
zarto::Result<ExtensionModule> read_extension_module(const std::string& folder, const std::string& module_name);

// The program's module from the first candidate folder that exists, or the sentence to
// print on standard error when there is none (large replies then take the plain path).
zarto::Result<ExtensionModule> find_extension_module();

// Writes `module` into a new folder `extension` of the private folder `private_folder`
// (mode 0700, the module read-only) and gives that folder, to be handed to WebKit.
zarto::Result<std::string> place_extension_module(const ExtensionModule& module, const std::string& private_folder);

}  // namespace webshell::detail
