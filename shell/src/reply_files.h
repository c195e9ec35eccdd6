// Large replies handed to the page through files rather than the scheme reply, which WebKit
// reads only 8 KiB at a time on the main loop. The shell writes the bytes into a new file of
// a private directory (mode 0700) named by a random token and answers the fetch with the
// token; the web-process extension (extension/reply_taker.cc) reads the file into the page.
// The sandboxed web process sees the directory read-only, so the shell removes each file
// as soon as its reader closes it (TakenReplies). The directory also holds the copy of the
// extension that WebKit loads (extension_folder.h), so it is made only where files may be
// run. Whatever is left is removed with the
// directory when the shell ends, also on SIGTERM, SIGINT and SIGHUP. A run holds a lock on
// its directory while it lives, which the kernel drops however the run ends: the directory
// of a run that ended otherwise (SIGKILL, a crash) is removed by the next start, even when
// its process id (in the name) has since been given to another process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "reply_names.h"
#include "webshell/call.h"
#include "webshell/responder.h"
#include "zarto/result.h"

namespace webshell::detail {

// Raw replies from this size on go through a file.
inline constexpr std::size_t kReplyFileThreshold = 8 * 1024 * 1024;
// The media type of the small reply naming the file: {"token": "<32 lowercase hex>"}.
inline constexpr std::string_view kReplyFileMediaType = "application/x-shell-reply-file";
// Private directories are named "<prefix><pid>-XXXXXX".
inline constexpr std::string_view kReplyFolderPrefix = "zarto-replies-";
// The folder of the user's own, in $XDG_RUNTIME_DIR or else the user's cache folder, that
// holds the lock file "lock" taken around looking for stale directories and making one.
inline constexpr std::string_view kReplyLockFolder = "zarto-replies";

// Removes the user's reply directories that no running shell holds.
void remove_stale_reply_folders();

class ReplyFiles {
 public:
  // A new private directory under $XDG_RUNTIME_DIR (or /dev/shm, unless it is to be shown
  // in the web process's sandbox, or the temporary folder; none mounted noexec), after the
  // stale ones are removed; null when none could be made, and large replies then take the
  // normal path.
  static std::unique_ptr<ReplyFiles> create(bool for_sandbox);
  ~ReplyFiles();
  // Removes the directory with its files now; later writes fail. Safe from any thread.
  void remove() const;
  ReplyFiles(const ReplyFiles&) = delete;
  ReplyFiles& operator=(const ReplyFiles&) = delete;

  const std::string& directory() const { return directory_; }
  // Writes the bytes into a new file; the token names it. Safe from any thread.
  zarto::Result<std::string> put(const Bytes& bytes) const;
  // Copies the whole file into a new file inside the kernel; the token names it. Safe from
  // any thread.
  zarto::Result<std::string> put(const FileBody& file) const;

 private:
  // A new file filled by `fill` (false: it failed, errno says why); its token.
  zarto::Result<std::string> put_with(const std::function<bool(int fd)>& fill) const;
  ReplyFiles(std::string directory, int lock) : directory_(std::move(directory)), lock_(lock) {}
  std::string directory_;
  int lock_;  // an open descriptor of the directory, locked while this run lives
  mutable std::once_flag removed_;
};

// Removes each reply file of a directory once a reader has closed it. Main thread only: it
// listens to the kernel's notices (inotify) on the main loop.
class TakenReplies {
 public:
  explicit TakenReplies(std::string directory);
  ~TakenReplies();
  TakenReplies(const TakenReplies&) = delete;
  TakenReplies& operator=(const TakenReplies&) = delete;

 private:
  void on_events(int fd);
  std::string directory_;
  int fd_ = -1;
  unsigned int source_ = 0;  // the main loop's source id
};

}  // namespace webshell::detail
