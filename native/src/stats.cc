#include "stats.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "commands.h"
#include "network_settings.h"
#include "quoted.h"
#include "server_addresses.h"
#include "zarto/http.h"

namespace stats {

namespace {

constexpr std::array<std::string_view, 5> kEvents = {"launch", "signed", "sign-failed", "timestamp-failed",
                                                     "no-certificate"};

// Letters, digits, '.' and '-' only: such a text needs no percent-encoding in the form.
bool is_plain(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// One thread posts the events, one after another, from a queue of bounded length: a
// receiver that never answers holds up at most that many events, never more threads or
// memory. An event that finds the queue full is dropped, like one that cannot be delivered.
class Poster {
 public:
  static Poster& instance() {
    // Never destroyed: its thread may still be posting when the program exits.
    static Poster* poster = new Poster;
    return *poster;
  }

  // False when the worker could not be started; its text in `error`.
  bool post(http::Request request, std::string* error) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      pthread_attr_t attributes;
      if (int rc = pthread_attr_init(&attributes); rc != 0) return failed(rc, error);
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      pthread_t thread;
      int rc = pthread_create(&thread, &attributes, run, this);
      pthread_attr_destroy(&attributes);
      if (rc != 0) return failed(rc, error);
      started_ = true;
    }
    if (queue_.size() < kMaxQueuedEvents) queue_.push_back(std::move(request));
    ready_.notify_one();
    return true;
  }

 private:
  static bool failed(int rc, std::string* error) {
    *error = std::string("could not start a thread for the usage event: ") + std::strerror(rc);
    return false;
  }

  static void* run(void* self) {
    auto& poster = *static_cast<Poster*>(self);
    for (;;) {
      http::Request request;
      {
        std::unique_lock lock(poster.mutex_);
        poster.ready_.wait(lock, [&] { return !poster.queue_.empty(); });
        request = std::move(poster.queue_.front());
        poster.queue_.pop_front();
      }
      // The outcome is dropped: a usage event that cannot be delivered troubles nobody.
      (void)http::exchange(request);
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<http::Request> queue_;
  bool started_ = false;
};

}  // namespace

std::string default_url() { return app::settings::website_origin() + app::settings::kEventPath; }

std::string form(std::string_view event, std::string_view version, std::string_view os) {
  return "event=" + std::string(event) + "&version=" + std::string(version) + "&os=" + std::string(os);
}

zarto::Status send(std::string_view event, std::string_view version, const Options& options) {
  const std::string os = options.os.empty() ? std::string(app::kPlatform) : options.os;
  bool known = false;
  for (auto name : kEvents) known = known || name == event;
  if (!known) return zarto::fail("unknown usage event " + app::quoted(event));
  if (!is_plain(version) || !is_plain(os))
    return zarto::fail("unexpected version " + app::quoted(version) + " or OS " + app::quoted(os));
  if (std::getenv(kOptOutVariable) != nullptr) return zarto::ok_status();

  http::Request request;
  request.method = "POST";
  request.url = options.url.empty() ? default_url() : options.url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form(event, version, os);
  request.time_limit = options.time_limit;
  request.read_body = false;
  // Read here, so that the worker never reads the environment while the main thread might
  // change it.
  request.proxy = http::proxy_settings_from_environment();
  // Prepared here, on the caller's thread, so that the worker and other threads never race
  // to set up libcurl.
  http::initialise();

  std::string error;
  if (!Poster::instance().post(std::move(request), &error)) return zarto::fail(error);
  return zarto::ok_status();
}

}  // namespace stats
