// Buffers for large bodies. Touching fresh memory page by page costs more here than copying
// the bytes into it (about 150 ms for 50 MB against a few ms), so large buffers ask for huge
// pages where the system grants them on request.
#pragma once

#include <cstddef>

#include "webshell/call.h"

namespace webshell::detail {

// Advises the whole pages inside [data, data + size) to be backed by huge pages; a hint only.
void advise_huge_pages(void* data, std::size_t size);
// An empty byte string with room for `capacity` bytes, not yet touched and so advised.
Bytes reserved_bytes(std::size_t capacity);

}  // namespace webshell::detail
