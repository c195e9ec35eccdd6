/*
 * Works out the Content-Security-Policy additions for the page and the page text they must match.
 * `injected_scripts()` is hashed once into `'sha256-…'` sources. `prepare_page` puts those same
 * script texts, unchanged, inside `<script>` tags, so each inline script matches its hash.
 * `policy_with_additions` adds the hashes to `script-src` and the style nonce to `style-src`, and
 * `prepare_page` writes the same nonce wherever the placeholder appears.
 */
#include "webshell/policy.h"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <utility>

#include "webshell/glib_ptr.h"

namespace webshell {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string base64(const guchar* data, gsize size) {
  GCharPtr text(g_base64_encode(data, size));
  // The text is copied into the returned string before the holder goes out of scope.
  return text.get();
}

// (name, sources) pairs in the policy's order.
std::vector<std::pair<std::string, std::string>> directives(std::string_view policy) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!policy.empty()) {
    // "default-src 'self';; img-src data:" gives ("default-src", "'self'") and ("img-src",
    // "data:"); the empty segment between the two semicolons is skipped.
    auto semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (part.empty()) continue;
    // The name ends at the first space only, so a name followed by a tab keeps the tab and the
    // rest as part of the name.
    auto space = part.find(' ');
    std::string_view name = part.substr(0, space);
    std::string_view sources = space == std::string_view::npos ? "" : trim(part.substr(space));
    out.emplace_back(std::string(name), std::string(sources));
  }
  return out;
}

void append_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources += ' ';
  sources += source;
}

}  // namespace

std::string script_hash_source(std::string_view script) {
  std::array<guint8, 32> digest{};
  gsize size = digest.size();
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), script.size());
  g_checksum_get_digest(sum, digest.data(), &size);
  g_checksum_free(sum);
  // A 32-byte digest gives 44 base64 characters, wrapped in the quoted form that CSP hash sources
  // use.
  return "'sha256-" + base64(digest.data(), size) + "'";
}

const std::vector<std::string>& injected_script_hashes() {
  // Computed on first use only; C++ runs this static initialisation once, even when several
  // threads reach it.
  static const std::vector<std::string> hashes = [] {
    std::vector<std::string> out;
    for (const auto& script : injected_scripts()) out.push_back(script_hash_source(script));
    return out;
  }();
  return hashes;
}

std::string make_style_nonce() {
  std::array<guint8, 16> bytes{};
  // getrandom blocks only before the kernel's pool is ready; it cannot return short for 16 bytes.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) g_error("getrandom failed");
  // 16 random bytes give a 24-character base64 nonce.
  return base64(bytes.data(), bytes.size());
}

std::string policy_with_additions(std::string_view policy, const std::vector<std::string>& script_hashes,
                                  std::string_view style_nonce) {
  // Directives already in the policy keep their order; added ones go at the end.
  auto list = directives(policy);
  auto find = [&](std::string_view name) -> std::string* {
    for (auto& [n, sources] : list)
      if (n == name) return &sources;
    return nullptr;
  };
  // A directive the policy lacks starts from default-src's sources, which it stood for.
  auto directive = [&](std::string_view name) -> std::string& {
    if (std::string* sources = find(name)) return *sources;
    const std::string* fallback = find("default-src");
    // For "default-src 'self'" and a hash H, this gives "default-src 'self'; script-src 'self' H".
    // Sources are appended as they are, with no check for duplicates.
    list.emplace_back(std::string(name), fallback ? *fallback : std::string());
    return list.back().second;
  };
  // With no hashes and no nonce, the output is just the policy re-joined with "; ".
  if (!script_hashes.empty()) {
    std::string& script = directive("script-src");
    for (const auto& hash : script_hashes) append_source(script, hash);
  }
  if (!style_nonce.empty()) append_source(directive("style-src"), "'nonce-" + std::string(style_nonce) + "'");
  std::string out;
  for (const auto& [name, sources] : list) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += ' ' + sources;
  }
  return out;
}

std::string prepare_page(std::string_view html, std::string_view style_nonce) {
  std::string scripts;
  for (const auto& script : injected_scripts()) scripts += "<script>" + script + "</script>";
  std::string page(html);
  // Only the exact text "<head>" matches, so a head tag with attributes or in other letter case
  // does not; the scripts then go at the very start. The 6 is the length of "<head>".
  auto head = page.find("<head>");
  page.insert(head == std::string::npos ? 0 : head + 6, scripts);
  // Each search resumes just past the nonce just written, so text that was already replaced is
  // never searched again.
  for (auto at = page.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = page.find(kStyleNoncePlaceholder, at + style_nonce.size()))
    page.replace(at, kStyleNoncePlaceholder.size(), style_nonce);
  return page;
}

}  // namespace webshell
