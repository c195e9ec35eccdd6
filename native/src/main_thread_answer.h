// A question a worker thread hands to the main thread (a dialog), and the one answer it
// waits for. The first answer counts; later ones (a dialog destroyed after it answered)
// are dropped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace app {

template <class T>
class MainThreadAnswer {
 public:
  void give(T answer) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_.emplace(std::move(answer));
    given_.notify_one();
  }
  T wait() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [&] { return answer_.has_value(); });
    return std::move(*answer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<T> answer_;
};

}  // namespace app
