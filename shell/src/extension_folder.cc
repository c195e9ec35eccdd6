#include "extension_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "webshell/glib_ptr.h"

namespace webshell::detail {

namespace {

bool owned_by_user_or_root(const struct stat& st) { return st.st_uid == getuid() || st.st_uid == 0; }
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string parent_of(const std::string& path) {
  GCharPtr parent(g_path_get_dirname(path.c_str()));
  return parent.get();
}

}  // namespace

std::vector<std::string> extension_folder_candidates() {
  std::vector<std::string> out;
  if (GCharPtr exe{g_file_read_link("/proc/self/exe", nullptr)}) {
    const std::string dir = parent_of(exe.get());
    out.push_back(dir + "/webshell-extensions");
    out.push_back(dir + "/" WEBSHELL_EXTENSIONS_FROM_PROGRAM);
  }
  out.push_back(WEBSHELL_EXTENSIONS_INSTALLED);
#ifdef WEBSHELL_EXTENSIONS_BUILD_DIR
  // Test builds only: the shell's test program runs from the build tree, away from both.
  out.push_back(WEBSHELL_EXTENSIONS_BUILD_DIR);
#endif
  return out;
}

zarto::Status check_extension_folder(const std::string& folder, const std::string& module_name) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return zarto::fail("it is not a folder");
  if (!owned_by_user_or_root(st)) return zarto::fail("it belongs to another user");
  if (writable_by_others(st)) return zarto::fail("other users may write to it");
  // Whoever may change the folder above could swap this one for another after the check.
  struct stat parent {};
  if (stat(parent_of(folder).c_str(), &parent) != 0 ||
      (!(parent.st_mode & S_ISVTX) && (!owned_by_user_or_root(parent) || writable_by_others(parent))))
    return zarto::fail("other users may change the folder it is in");
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return zarto::fail("it cannot be read");
  bool found = false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name != module_name) return zarto::fail("it holds " + name + ", which is not the program's");
    struct stat module {};
    if (lstat((folder + "/" + name).c_str(), &module) != 0 || !S_ISREG(module.st_mode) ||
        !owned_by_user_or_root(module) || writable_by_others(module))
      return zarto::fail("its module is not a file of the user or root that only they may write");
    found = true;
  }
  if (!found) return zarto::fail("the program's module is missing from it");
  return zarto::ok_status();
}

zarto::Result<std::string> find_extension_folder() {
  for (const auto& folder : extension_folder_candidates()) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) continue;
    auto usable = check_extension_folder(folder, WEBSHELL_EXTENSION_MODULE);
    if (!usable)
      return zarto::fail("the web-process extension in " + folder + " is not used (" + usable.error() +
                         "); large replies take the slower path");
    return folder;
  }
  return zarto::fail("the web-process extension was not found; large replies take the slower path");
}

}  // namespace webshell::detail
