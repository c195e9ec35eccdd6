// Serving the program's own files under the app scheme, with the page's security policy.
#include <optional>

#include "scheme_io.h"
#include "shell_impl.h"
#include "webshell/policy.h"

namespace webshell {

std::string app_prefix() { return std::string(kAppOrigin) + "/"; }

// A null view, or one that has no URI yet, counts as not showing the program's content.
bool is_own_content(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && g_str_has_prefix(uri, app_prefix().c_str());
}

void Shell::Impl::serve_app(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Bytes> bytes;
  // A URI outside the app origin, a missing path, or a path not among the embedded files ends in a
  // 404 without the policy header.
  if (uri && g_str_has_prefix(uri, app_prefix().c_str()) && path) bytes = context.files.get(path);
  if (!bytes) {
    detail::finish_request(request, 404, "text/plain; charset=utf-8", {}, {});
    return;
  }
  std::string_view type = media_type_for(path);
  std::string nonce;
  // Only HTML pages get a nonce, fresh for each load; other files keep an empty one, so their
  // policy gains only the script hashes.
  if (type.starts_with("text/html")) {
    nonce = make_style_nonce();
    std::string page =
        prepare_page(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), nonce);
    bytes = Bytes(page.begin(), page.end());
  }
  detail::HeaderList headers{
      {"Content-Security-Policy",
       policy_with_additions(context.content_security_policy, injected_script_hashes(), nonce)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  detail::finish_request(request, 200, std::string(type), headers, std::move(*bytes));
}

}  // namespace webshell
