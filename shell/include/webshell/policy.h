// The page's content security policy as served, and the shell's own inline scripts that
// the policy admits by hash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webshell {

// Written by the page in the nonce attribute of its style element; replaced on every load.
inline constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

// The shell's scripts, injected inline at the start of the page's head, in this order.
const std::vector<std::string>& injected_scripts();
// Their policy sources: "'sha256-" + base64 of the SHA-256 digest + "'", 53 characters each.
const std::vector<std::string>& injected_script_hashes();
std::string script_hash_source(std::string_view script);

// 16 random bytes in base64: a fresh nonce for one load of the page.
std::string make_style_nonce();

// The program's policy with the shell's additions: the script hashes join script-src (which
// starts from default-src's sources when the policy has none), and the nonce joins
// style-src when one is given.
std::string policy_with_additions(std::string_view policy, const std::vector<std::string>& script_hashes,
                                  std::string_view style_nonce);

// The served page: the shell's scripts injected after <head> and the nonce placeholder
// filled.
std::string prepare_page(std::string_view html, std::string_view style_nonce);

}  // namespace webshell
