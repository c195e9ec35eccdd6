#include "reply_files.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "parallel_chunks.h"
#include "zarto/unique_fd.h"

namespace webshell::detail {

namespace {

using zarto::UniqueFd;

std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  static_assert(kReplyTokenLength == 32);
  std::string token(kReplyTokenLength, '0');
  guint8 bytes[kReplyTokenLength / 2];
  // From the kernel: the token is all that names the file.
  if (getentropy(bytes, sizeof bytes) != 0)
    for (auto& b : bytes) b = static_cast<guint8>(g_random_int());
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    token[2 * i] = kHex[bytes[i] >> 4];
    token[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return token;
}

}  // namespace

namespace {

// The folders a private directory is made in, memory-backed ones first: a file is read
// back at once and removed. WebKit's sandbox cannot show a folder under /dev.
std::vector<std::string> reply_bases(bool with_dev) {
  std::vector<std::string> out;
  for (const char* base : {g_getenv("XDG_RUNTIME_DIR"), with_dev ? "/dev/shm" : nullptr, g_get_tmp_dir()})
    if (base && *base) out.emplace_back(base);
  return out;
}

// Whether programs may be loaded from files under `base`: the web-process extension is
// loaded from the private directory.
bool may_run_files_in(const std::string& base) {
  struct statvfs mount {};
  return statvfs(base.c_str(), &mount) == 0 && !(mount.f_flag & ST_NOEXEC);
}

// Removes `directory` with everything in it (the extension's folder included); links are
// removed, never followed.
void remove_directory(const std::string& directory) {
  if (GDir* dir = g_dir_open(directory.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      const std::string path = directory + "/" + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_directory(path);
      else
        unlink(path.c_str());
    }
    g_dir_close(dir);
  }
  rmdir(directory.c_str());
}

// Whether `name` is that of a reply directory: "zarto-replies-<pid>-XXXXXX".
bool is_reply_folder_name(std::string_view name) {
  if (!name.starts_with(kReplyFolderPrefix)) return false;
  name.remove_prefix(kReplyFolderPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9) return false;
  for (char c : name.substr(0, dash))
    if (c < '0' || c > '9') return false;
  return true;
}

// The user's lock on the reply directories, taken to look for stale ones and to make a new
// one: without it, a start could take a directory that another run has just made, before
// that run holds it, for a stale one. It lives in a folder of the user's own, in
// $XDG_RUNTIME_DIR or else in the user's cache folder, never in a shared one where another
// user could make the lock file first and so keep the stale directories. Invalid when it
// cannot be had.
UniqueFd lock_reply_folders() {
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + std::string(kReplyLockFolder);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || fstat(dir.get(), &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) return UniqueFd();
  UniqueFd lock(openat(dir.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid() || fstat(lock.get(), &st) != 0 || st.st_uid != getuid() || flock(lock.get(), LOCK_EX) != 0)
    return UniqueFd();
  return lock;
}

// An open descriptor of the directory `path` holding its lock, or -1 when another run
// holds it (or the path is not the user's own real directory).
int lock_folder(const std::string& path) {
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder.valid() || fstat(folder.get(), &st) != 0 || st.st_uid != getuid() ||
      flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
    return -1;
  return folder.release();
}

// Removes the reply directories of `base` that no run holds. Under the user's lock.
void remove_stale_in(const std::string& base) {
  GDir* dir = g_dir_open(base.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    if (!is_reply_folder_name(name)) continue;
    const std::string path = base + "/" + name;
    UniqueFd held(lock_folder(path));
    if (held.valid()) remove_directory(path);
  }
  g_dir_close(dir);
}

}  // namespace

void remove_stale_reply_folders() {
  const UniqueFd lock = lock_reply_folders();
  if (!lock.valid()) return;
  for (const auto& base : reply_bases(true)) remove_stale_in(base);
}

std::unique_ptr<ReplyFiles> ReplyFiles::create(bool for_sandbox) {
  remove_stale_reply_folders();
  const std::string name = std::string(kReplyFolderPrefix) + std::to_string(getpid()) + "-XXXXXX";
  const UniqueFd lock = lock_reply_folders();
  for (const auto& base : reply_bases(!for_sandbox)) {
    if (!may_run_files_in(base)) continue;
    std::string pattern = base + "/" + name;
    if (!g_mkdtemp_full(pattern.data(), 0700)) continue;
    const int held = lock_folder(pattern);
    if (held >= 0) return std::unique_ptr<ReplyFiles>(new ReplyFiles(std::move(pattern), held));
    rmdir(pattern.c_str());
  }
  return nullptr;
}

ReplyFiles::~ReplyFiles() {
  remove();
  close(lock_);
}

void ReplyFiles::remove() const {
  // Replies never taken (a page closed before taking one) go with the directory.
  std::call_once(removed_, [this] { remove_directory(directory_); });
}

TakenReplies::TakenReplies(std::string directory) : directory_(std::move(directory)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (inotify_add_watch(fd_, directory_.c_str(), IN_CLOSE_NOWRITE) < 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  source_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        static_cast<TakenReplies*>(data)->on_events(fd);
        return G_SOURCE_CONTINUE;
      },
      this);
}

TakenReplies::~TakenReplies() {
  if (source_ != 0) g_source_remove(source_);
  if (fd_ >= 0) close(fd_);
}

void TakenReplies::on_events(int fd) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A reply file closed by a reader: the extension has taken it.
      if (event->len > 0 && std::strlen(event->name) == kReplyTokenLength)
        unlink((directory_ + "/" + event->name).c_str());
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

zarto::Result<std::string> ReplyFiles::put_with(const std::function<bool(int fd)>& fill) const {
  const std::string token = random_token();
  const std::string path = directory_ + "/" + token;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return zarto::fail(std::string("the reply file cannot be made: ") + std::strerror(errno));
  const bool written = fill(fd);
  const int saved = errno;
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return zarto::fail(std::string("the reply file cannot be written: ") + std::strerror(saved));
  }
  return token;
}

zarto::Result<std::string> ReplyFiles::put(const Bytes& bytes) const {
  return put_with([&](int fd) {
    return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
           in_parallel_slices(bytes.size(), [&](std::size_t offset, std::size_t length) {
             return whole_range([&](std::size_t at,
                                    std::size_t n) { return pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)); },
                                offset, length);
           });
  });
}

zarto::Result<std::string> ReplyFiles::put(const FileBody& file) const {
  return put_with([&](int fd) {
    // From the file's start to its end, whatever its size has become since it was opened.
    off_t at = 0;
    for (;;) {
      const ssize_t n = sendfile(fd, file.fd(), &at, 1 << 30);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;
    }
  });
}

}  // namespace webshell::detail
