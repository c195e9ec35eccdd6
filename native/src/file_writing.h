// Writing the signed copy: whole or not at all, never through a link that someone else
// made, never over anything but a regular file, and without leaving a temporary file
// behind when the program is killed half way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace app {

// Writes `bytes` to a new file in the target's folder, flushes it to disk and renames it
// over `path`, so that `path` holds either its old content or the new one, never a part.
// Through symbolic links of the user's own the file they lead to is replaced (the links
// stay); a link that another user made is refused ("it is a symbolic link of another
// user"), as is a target that is a folder or not a regular file (a FIFO, a device, a
// socket: "it is not a regular file"). An existing target's permissions are kept; a new
// file gets the usual ones (0666 less the umask).
//
// The new content is written into an unnamed file (O_TMPFILE) that only gets a name once
// it is complete, just before the rename, so a write that is killed leaves nothing. Where
// the file system has no unnamed files (FAT, some network file systems), it is a hidden
// ".zarto-save-XXXXXX" beside the target, locked while its save runs; a later save into
// the same folder removes the user's own that no save holds any more. The temporary name
// is of fixed length, so a target whose name takes all 255 bytes still has one. Fails with
// "writing {} failed: {}".
zarto::Status write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace app
