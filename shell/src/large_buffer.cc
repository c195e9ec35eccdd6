/*
 * Asks the kernel for huge pages behind large byte buffers. Only memory that is still untouched
 * benefits from the hint.
 */
#include "large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace webshell::detail {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::size_t kMinimum = std::size_t{2} << 20;  // one huge page
  if (size < kMinimum) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Only whole pages inside the range are advised. With 4096-byte pages, begin 5000 and size 3
  // MiB, first is 8192 and last is 3149824.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

Bytes reserved_bytes(std::size_t capacity) {
  Bytes out;
  out.reserve(capacity);
  // The advice covers the capacity that reserve allocated, before any byte is written to it.
  advise_huge_pages(out.data(), out.capacity());
  return out;
}

}  // namespace webshell::detail
