// Large replies handed to the page through files rather than the scheme reply, which WebKit
// reads only 8 KiB at a time on the main loop. The shell writes the bytes into a new file of
// a private directory (mode 0700) named by a random token and answers the fetch with the
// token; the web-process extension (extension/reply_taker.cc) reads the file into the page
// and removes it. Whatever is left is removed with the directory when the shell ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "reply_names.h"
#include "webshell/call.h"
#include "zarto/result.h"

namespace webshell::detail {

// Raw replies from this size on go through a file.
inline constexpr std::size_t kReplyFileThreshold = 8 * 1024 * 1024;
// The media type of the small reply naming the file: {"token": "<32 lowercase hex>"}.
inline constexpr std::string_view kReplyFileMediaType = "application/x-shell-reply-file";

class ReplyFiles {
 public:
  // A new private directory under $XDG_RUNTIME_DIR (or /dev/shm, or the temporary folder);
  // null when none could be made, and large replies then take the normal path.
  static std::unique_ptr<ReplyFiles> create();
  ~ReplyFiles();
  ReplyFiles(const ReplyFiles&) = delete;
  ReplyFiles& operator=(const ReplyFiles&) = delete;

  const std::string& directory() const { return directory_; }
  // Writes the bytes into a new file; the token names it. Safe from any thread.
  zarto::Result<std::string> put(const Bytes& bytes) const;

 private:
  explicit ReplyFiles(std::string directory) : directory_(std::move(directory)) {}
  std::string directory_;
};

}  // namespace webshell::detail
