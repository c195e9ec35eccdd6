// Build tool: makes the C++ source of the shell's injected scripts from the script files of
// shell/scripts/. Each placeholder __FILL_<NAME>__ is replaced by the value of the shell's
// own constant, so the page side can never drift from the native side; the hashes the
// page's policy admits are taken from this filled text. The files' leading comment lines
// stay out of the page. A filled copy of each script goes beside the source for tests.
//
//   script_gen <out.cc> <folder for filled copies> <script>...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "part_assembly.h"
#include "reply_files.h"
#include "webshell/call.h"
#include "webshell/shell.h"

namespace {

namespace wd = webshell::detail;

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

const std::map<std::string, std::string>& fills() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    v["ENDPOINT"] = js_string(std::string(webshell::kBridgeOrigin) + "/");
    v["PART_THRESHOLD"] = std::to_string(wd::kPartThreshold);
    v["PART_COUNT"] = std::to_string(wd::kPartCount);
    v["CALL_ID_HEADER"] = js_string(wd::kCallIdHeader);
    v["PART_HEADER"] = js_string(wd::kPartHeader);
    v["CALL_SIZE_HEADER"] = js_string(wd::kCallSizeHeader);
    v["PART_RECEIVED_TYPE"] = js_string(wd::kPartReceivedMediaType);
    v["REPLY_FILE_TYPE"] = js_string(wd::kReplyFileMediaType);
    v["RAW_TYPE"] = js_string(webshell::kRawMediaType);
    v["JSON_TYPE"] = js_string(webshell::kJsonMediaType);
    v["TAKE_REPLY"] = js_string(wd::kTakeReplyFunction);
    v["LISTEN_COMMAND"] = js_string(webshell::kListenCommand);
    v["UNLISTEN_COMMAND"] = js_string(webshell::kUnlistenCommand);
    v["SET_TITLE_COMMAND"] = js_string(webshell::kSetTitleCommand);
    return v;
  }();
  return values;
}

constexpr std::string_view kPlaceholderStart = "__FILL_";
constexpr std::string_view kDelimiter = "zartoscript";

bool fail(const std::string& message) {
  std::cerr << "script_gen: " << message << "\n";
  return false;
}

bool fill(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file);
  if (!in) return fail("cannot read " + file.string());
  std::string line;
  bool leading = true;
  while (std::getline(in, line)) {
    if (leading && line.starts_with("//")) continue;
    leading = false;
    out += line + "\n";
  }
  for (std::size_t at = out.find(kPlaceholderStart); at != std::string::npos; at = out.find(kPlaceholderStart, at)) {
    const std::size_t name_start = at + kPlaceholderStart.size();
    const std::size_t end = out.find("__", name_start);
    if (end == std::string::npos) return fail(file.string() + ": a placeholder is not closed");
    const std::string name = out.substr(name_start, end - name_start);
    auto value = fills().find(name);
    if (value == fills().end()) return fail(file.string() + ": no value for __FILL_" + name + "__");
    out.replace(at, end + 2 - at, value->second);
    at += value->second.size();
  }
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Served between <script> and </script>, and written as a raw string literal below.
  if (lower.find("</script") != std::string::npos) return fail(file.string() + ": holds </script");
  if (out.find(")" + std::string(kDelimiter)) != std::string::npos)
    return fail(file.string() + ": holds the delimiter");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: script_gen <out.cc> <folder for filled copies> <script>...\n";
    return 2;
  }
  std::ostringstream source;
  source << "// Made by script_gen from the shell's script files; not to be edited.\n"
         << "#include \"webshell/policy.h\"\n\nnamespace webshell {\n\n"
         << "const std::vector<std::string>& injected_scripts() {\n"
         << "  static const std::vector<std::string> scripts{\n";
  for (int i = 3; i < argc; ++i) {
    const std::filesystem::path file(argv[i]);
    std::string script;
    if (!fill(file, script)) return 1;
    std::ofstream copy(std::filesystem::path(argv[2]) / file.filename());
    copy << script;
    if (!copy) {
      fail("cannot write the filled copy of " + file.string());
      return 1;
    }
    source << "      R\"" << kDelimiter << "(" << script << ")" << kDelimiter << "\",\n";
  }
  source << "  };\n  return scripts;\n}\n\n}  // namespace webshell\n";
  std::ofstream out(argv[1]);
  out << source.str();
  return out ? 0 : 1;
}
