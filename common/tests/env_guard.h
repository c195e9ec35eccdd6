// Sets or unsets environment variables for one test and restores them afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Saves each variable's prior value on every set or unset and restores them all when destroyed;
// copying is deleted so no two guards restore the same entries.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    // Walking backwards applies the oldest entry for a name last: set A to x then y saves (A,
    // original) then (A, x), so A ends at its original value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, std::optional<std::string> value) {
    // The old value is copied at 24, before apply, because setenv or unsetenv may invalidate the
    // string getenv returned.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The proxy variables the HTTP clients read (zarto/http_proxy.h), all unset.
inline void clear_proxy_environment(EnvGuard& env) {
  // Both spellings of each name are unset, because the proxy choice reads upper- and lower-case
  // variants.
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
    env.unset(name);
}

}  // namespace testing_support
