#include "stats.h"

#include <pthread.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands.h"
#include "zarto/http.h"
#include "network_settings.h"
#include "server_addresses.h"
#include "quoted.h"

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

struct Post {
  http::Request request;
};

void* post_event(void* data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  // The outcome is dropped: a usage event that cannot be delivered troubles nobody.
  (void)http::exchange(post->request);
  return nullptr;
}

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

  auto post = std::make_unique<Post>();
  post->request.method = "POST";
  post->request.url = options.url.empty() ? default_url() : options.url;
  post->request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post->request.body = form(event, version, os);
  post->request.time_limit = options.time_limit;
  post->request.read_body = false;
  // Read here, so that the detached thread never reads the environment while the main
  // thread might change it.
  post->request.proxy = http::proxy_settings_from_environment();
  // Prepared here, on the caller's thread, so that the detached threads never race to
  // set up libcurl.
  http::initialise();

  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return zarto::fail(std::string("could not start a thread for the usage event: ") + std::strerror(rc));
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, post_event, post.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return zarto::fail(std::string("could not start a thread for the usage event: ") + std::strerror(rc));
  (void)post.release();  // the thread owns it now
  return zarto::ok_status();
}

}  // namespace stats
