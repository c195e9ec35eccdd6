// Large reply files are written and read in slices side by side: most of the cost is the
// kernel touching fresh pages one by one, which several threads share out. Header-only, as
// the web-process extension uses it too and links nothing of the shell.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>
#include <vector>

namespace webshell::detail {

// Calls io(offset, length) for slices covering [0, size), in up to four threads at once;
// false when any call failed.
template <class Io>
bool in_parallel_slices(std::size_t size, Io io) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kMinSlice = 4 << 20;
  const std::size_t threads = size / kMinSlice < kThreads ? (size / kMinSlice > 0 ? size / kMinSlice : 1) : kThreads;
  const std::size_t slice = (size + threads - 1) / threads;
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < threads; ++i)
    workers.emplace_back([&, i] {
      const std::size_t begin = i * slice;
      if (begin < size && !io(begin, std::min(slice, size - begin))) ok = false;
    });
  if (!io(0, std::min(slice, size))) ok = false;
  for (auto& w : workers) w.join();
  return ok;
}

// The whole of [offset, offset + length) through pread/pwrite-like `step`, resuming after
// short transfers and interruptions.
template <class Step>
bool whole_range(Step step, std::size_t offset, std::size_t length) {
  while (length > 0) {
    const ssize_t n = step(offset, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace webshell::detail
