#include "extension_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "webshell/glib_ptr.h"
#include "zarto/unique_fd.h"

namespace webshell::detail {

namespace {

using zarto::UniqueFd;

// A module larger than this is not the program's (it is a few hundred KiB, with debugging
// information a few MiB).
constexpr off_t kLargestModule = 64 << 20;

bool owned_by_user_or_root(const struct stat& st) { return st.st_uid == getuid() || st.st_uid == 0; }
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string parent_of(const std::string& path) {
  GCharPtr parent(g_path_get_dirname(path.c_str()));
  return parent.get();
}

// Whether the folder open as `folder` holds `module_name` alone; the text says why not.
zarto::Status holds_the_module_alone(int folder, const std::string& module_name) {
  // fdopendir takes the descriptor it is given: a copy of it.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0)), closedir);
  if (!dir) return zarto::fail("it cannot be read");
  bool found = false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name != module_name) return zarto::fail("it holds " + name + ", which is not the program's");
    found = true;
  }
  if (!found) return zarto::fail("the program's module is missing from it");
  return zarto::ok_status();
}

// The whole of the open file `fd` of `size` bytes.
bool read_whole(int fd, std::vector<std::uint8_t>& bytes, off_t size) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether `bytes` are a shared object that carries the mark of the program's own module.
bool is_the_programs_module(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kElf =
      "\x7f"
      "ELF";
  // The mark with its terminating zero, as the module stores it.
  static constexpr std::string_view kMark{WEBSHELL_EXTENSION_MARK, sizeof WEBSHELL_EXTENSION_MARK};
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return content.starts_with(kElf) && content.find(kMark) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> extension_folder_candidates() {
  std::vector<std::string> out;
  if (GCharPtr exe{g_file_read_link("/proc/self/exe", nullptr)}) {
    const std::string dir = parent_of(exe.get());
    out.push_back(dir + "/webshell-extensions");
    // Beside an installed program only: a copy elsewhere (in a folder of the shared
    // temporary folder, say) must not take a lib/ that someone made beside that folder.
    if (GCharPtr name{g_path_get_basename(dir.c_str())}; std::string_view(name.get()) == WEBSHELL_PROGRAM_FOLDER_NAME)
      out.push_back(dir + "/" WEBSHELL_EXTENSIONS_FROM_PROGRAM);
  }
  out.push_back(WEBSHELL_EXTENSIONS_INSTALLED);
#ifdef WEBSHELL_EXTENSIONS_BUILD_DIR
  // Test builds only: the shell's test program runs from the build tree, away from both.
  out.push_back(WEBSHELL_EXTENSIONS_BUILD_DIR);
#endif
  return out;
}

zarto::Result<ExtensionModule> read_extension_module(const std::string& folder, const std::string& module_name) {
  // Every check below is made on what was opened here, and the module's bytes are read from
  // the descriptor that was checked.
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return zarto::fail("it is not a folder");
  if (!owned_by_user_or_root(st)) return zarto::fail("it belongs to another user");
  if (writable_by_others(st)) return zarto::fail("other users may write to it");
  // Whoever may change the folder above could swap this one for another after the check.
  struct stat parent {};
  if (stat(parent_of(folder).c_str(), &parent) != 0 ||
      (!(parent.st_mode & S_ISVTX) && (!owned_by_user_or_root(parent) || writable_by_others(parent))))
    return zarto::fail("other users may change the folder it is in");
  if (auto alone = holds_the_module_alone(dir.get(), module_name); !alone) return std::move(alone).take_error();

  UniqueFd file(openat(dir.get(), module_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat module {};
  if (file.get() < 0 || fstat(file.get(), &module) != 0 || !S_ISREG(module.st_mode) || !owned_by_user_or_root(module) ||
      writable_by_others(module))
    return zarto::fail("its module is not a file of the user or root that only they may write");
  ExtensionModule out{folder, {}};
  if (module.st_size > kLargestModule || !read_whole(file.get(), out.bytes, module.st_size) ||
      !is_the_programs_module(out.bytes))
    return zarto::fail("its module is not the program's");
  return out;
}

zarto::Result<ExtensionModule> find_extension_module() {
  for (const auto& folder : extension_folder_candidates()) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) continue;
    auto module = read_extension_module(folder, WEBSHELL_EXTENSION_MODULE);
    if (!module)
      return zarto::fail("the web-process extension in " + folder + " is not used (" + module.error() +
                         "); large replies take the slower path");
    return module;
  }
  return zarto::fail("the web-process extension was not found; large replies take the slower path");
}

zarto::Result<std::string> place_extension_module(const ExtensionModule& module, const std::string& private_folder) {
  const std::string folder = private_folder + "/extension";
  const auto failed = [&](int error) {
    return zarto::fail("the web-process extension cannot be put in " + folder + ": " + std::strerror(error) +
                       "; large replies take the slower path");
  };
  if (mkdir(folder.c_str(), 0700) != 0) return failed(errno);
  const std::string path = folder + "/" WEBSHELL_EXTENSION_MODULE;
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500));
  if (file.get() < 0) return failed(errno);
  for (std::size_t done = 0; done < module.bytes.size();) {
    const ssize_t n = write(file.get(), module.bytes.data() + done, module.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    done += static_cast<std::size_t>(n);
  }
  return folder;
}

}  // namespace webshell::detail
