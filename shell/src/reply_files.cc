#include "reply_files.h"

#include "parallel_chunks.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webshell::detail {

namespace {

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

std::unique_ptr<ReplyFiles> ReplyFiles::create() {
  // Memory-backed folders first: the file is read back at once and removed.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  for (const char* base : {runtime, "/dev/shm", g_get_tmp_dir()}) {
    if (!base || !*base) continue;
    gchar* pattern = g_build_filename(base, "zarto-replies-XXXXXX", nullptr);
    if (g_mkdtemp_full(pattern, 0700)) {
      std::string directory(pattern);
      g_free(pattern);
      return std::unique_ptr<ReplyFiles>(new ReplyFiles(std::move(directory)));
    }
    g_free(pattern);
  }
  return nullptr;
}

ReplyFiles::~ReplyFiles() {
  // Replies never taken (a page closed before taking one) are removed with the directory.
  if (GDir* dir = g_dir_open(directory_.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(directory_.c_str(), name, nullptr);
      g_unlink(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(directory_.c_str());
}

zarto::Result<std::string> ReplyFiles::put(const Bytes& bytes) const {
  const std::string token = random_token();
  const std::string path = directory_ + "/" + token;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return zarto::fail(std::string("the reply file cannot be made: ") + std::strerror(errno));
  const bool written =
      ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
      in_parallel_slices(bytes.size(), [&](std::size_t offset, std::size_t length) {
        return whole_range([&](std::size_t at, std::size_t n) { return pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)); },
                           offset, length);
      });
  const int saved = errno;
  close(fd);
  if (!written) {
    unlink(path.c_str());
    return zarto::fail(std::string("the reply file cannot be written: ") + std::strerror(saved));
  }
  return token;
}

}  // namespace webshell::detail
