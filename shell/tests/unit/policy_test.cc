/*
 * Checks the content security policy work. Hashes of the injected scripts go into script-src, and
 * a per-page nonce goes into style-src. prepare_page puts the nonce and the injected scripts into
 * the HTML.
 */
#include "webshell/policy.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using webshell::policy_with_additions;

TEST(Policy, AddsScriptHashesAndStyleNonce) {
  // The cases show an existing script-src or style-src extended in place and an empty nonce adding
  // nothing. A missing script-src is appended at the end, taking 'self' from default-src when
  // there is one. Empty directives and stray spaces are dropped.
  std::vector<std::string> hashes{"'sha256-A'", "'sha256-B'"};
  struct Case {
    const char* policy;
    const char* nonce;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: ipc://localhost", "N1",
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-N1'; connect-src ipc: ipc://localhost; "
       "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"default-src 'self'; script-src 'self' blob:", "",
       "default-src 'self'; script-src 'self' blob: 'sha256-A' 'sha256-B'"},
      {"img-src data:;;  style-src 'self' ", "x",
       "img-src data:; style-src 'self' 'nonce-x'; script-src 'sha256-A' 'sha256-B'"},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_with_additions(c.policy, hashes, c.nonce), c.expected) << c.policy;
}

TEST(Policy, ScriptHashesHaveTheSourceForm) {
  const auto& hashes = webshell::injected_script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
  for (const auto& h : hashes) {
    // 53 characters: the quote and "sha256-" (8), 43 base64 characters plus "=" for the 32-byte
    // digest, and the closing quote.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(std::regex_match(h, form)) << h;
  }
  // SHA-256 of "abc" (FIPS 180-2 example), in base64.
  EXPECT_EQ(webshell::script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Policy, NoncesAreFreshAndBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto n = webshell::make_style_nonce();
    EXPECT_EQ(n.size(), 24u);
    // insert() reports false on a repeat, so this fails if any of the 100 nonces came back twice.
    EXPECT_TRUE(seen.insert(n).second);
  }
}

TEST(Policy, PreparedPageCarriesTheScriptsAndTheNonce) {
  std::string html = "<!doctype html><html><head><style nonce=\"__SHELL_STYLE_NONCE__\">p{}</style></head></html>";
  std::string page = webshell::prepare_page(html, "NONCE");
  EXPECT_NE(page.find("<style nonce=\"NONCE\">"), std::string::npos);
  EXPECT_EQ(page.find("__SHELL_STYLE_NONCE__"), std::string::npos);
  // 6 is the length of "<head>", so the first injected script must start right after it; 8 and 9
  // are the lengths of the opening and closing script tags.
  auto head = page.find("<head>") + 6;
  const auto& scripts = webshell::injected_scripts();
  EXPECT_EQ(page.compare(head, 8 + scripts[0].size() + 9, "<script>" + scripts[0] + "</script>"), 0);
}

}  // namespace
