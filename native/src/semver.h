// Semantic versions (SemVer 2.0.0): parse and write back the text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zarto/result.h"

namespace semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after '-', empty when absent
  std::string build;  // dot-separated identifiers after '+', empty when absent
};

zarto::Result<Version> parse(std::string_view text);
std::string to_string(const Version& v);

}  // namespace semver
