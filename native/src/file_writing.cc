#include "file_writing.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "files.h"
#include "webshell/glib_ptr.h"
#include "zarto/unique_fd.h"

namespace app {

namespace {

using zarto::UniqueFd;

// A temporary file's name before its six random letters: of fixed length, so that a target
// whose name uses all of a name's 255 bytes still has one beside it.
constexpr std::string_view kTemporaryMark = ".zarto-save-";
constexpr std::size_t kRandomLetters = 6;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

zarto::Error writing_failed(const std::string& path, const std::string& cause) {
  return zarto::Error{"writing " + display_form(path) + " failed: " + cause};
}

// The folder a path lies in; the working folder for a bare name.
std::string folder_of(const std::string& path) { return save_folder(path).value_or("."); }

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save to `path` replaces: `path`, or through the symbolic links at its end the
// file they lead to, as long as each link is the user's own. Another user's link in a
// shared folder must not make the save write over a file of the user's that it points to.
zarto::Result<std::string> save_target(const std::string& path) {
  std::string current = path;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    // Nothing there (a new file) or not a link: this is the file to replace. A failure
    // other than a missing file shows again, with its cause, when the folder is opened.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (st.st_uid != ::getuid()) return zarto::fail("it is a symbolic link of another user");
    if (followed == kMostLinks) return zarto::fail(std::strerror(ELOOP));
    GError* raw = nullptr;
    webshell::GCharPtr next(g_file_read_link(current.c_str(), &raw));
    if (!next) {
      const std::string cause = raw->message;
      g_error_free(raw);
      return zarto::fail(cause);
    }
    current = next.get()[0] == '/' ? std::string(next.get()) : folder_of(current) + "/" + next.get();
  }
}

std::string random_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out(kRandomLetters, 'a');
  for (char& c : out) c = kLetters[g_random_int_range(0, sizeof kLetters - 1)];
  return out;
}

// Calls `make` with new temporary names until it does not fail with EEXIST; its last result.
template <class Make>
int with_temporary_name(std::string& chosen, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    chosen = std::string(kTemporaryMark) + random_letters();
    const int result = make(chosen);
    if (result >= 0 || errno != EEXIST) return result;
  }
  return -1;
}

// Removes the temporary files of saves in the folder `dir` that no running save holds (it
// keeps its file locked): the user's own, left by a save that was killed.
void remove_stale_temporaries(int dir) {
  const std::string_view prefix = kTemporaryMark;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(fcntl(dir, F_DUPFD_CLOEXEC, 0)), closedir);
  if (!listing) return;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view found = entry->d_name;
    if (!found.starts_with(prefix) || found.size() != prefix.size() + kRandomLetters) continue;
    UniqueFd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dir, entry->d_name, 0);
  }
}

// A new file for the content, locked while this save runs: unnamed where the file system
// allows (`name` stays empty), else named `name`.
UniqueFd new_temporary(int dir, std::string& name) {
  // 0666 through open(), so that a new file gets the umask's permissions.
  UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!fd.valid())
    fd = UniqueFd(with_temporary_name(name, [&](const std::string& candidate) {
      return ::openat(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }));
  if (fd.valid()) ::flock(fd.get(), LOCK_EX);
  return fd;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

zarto::Status write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto target = save_target(path);
  if (!target) return writing_failed(path, target.error());
  const std::string name = name_of(*target);
  UniqueFd dir(::open(folder_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return writing_failed(path, std::strerror(errno));
  // Looked at within the folder opened above, so that the file checked is the one replaced.
  struct stat existing {};
  const bool exists = ::fstatat(dir.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return writing_failed(path, std::strerror(EISDIR));
  // A FIFO or a device would be replaced by a file; a link found only now is replaced itself.
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
    return writing_failed(path, "it is not a regular file");

  remove_stale_temporaries(dir.get());
  std::string temporary;
  UniqueFd fd = new_temporary(dir.get(), temporary);
  if (!fd.valid()) return writing_failed(path, std::strerror(errno));
  auto fail = [&](int error) {
    if (!temporary.empty()) ::unlinkat(dir.get(), temporary.c_str(), 0);
    return writing_failed(path, std::strerror(error));
  };
  if (!write_all(fd.get(), bytes)) return fail(errno);
  if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (temporary.empty()) {
    // The complete content gets a name, at once replaced by the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (with_temporary_name(temporary, [&](const std::string& candidate) {
          return ::linkat(AT_FDCWD, self.c_str(), dir.get(), candidate.c_str(), AT_SYMLINK_FOLLOW);
        }) != 0) {
      const int error = errno;
      temporary.clear();
      return fail(error);
    }
  }
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder. The file's lock goes with its
  // descriptor, after the rename: no other save can take the named file for a stale one.
  ::fsync(dir.get());
  return zarto::ok_status();
}

}  // namespace app
