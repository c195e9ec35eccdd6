// Update check: reads the version published in the product website's update document and
// compares version texts as three 64-bit numbers.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zarto/result.h"

namespace update {

inline constexpr std::size_t kMaxDocument = 4'096;

using Numbers = std::array<std::uint64_t, 3>;  // major, minor, patch

struct Options {
  std::string url;  // the compiled-in update document URL when empty
  std::chrono::milliseconds time_limit{10'000};
};

// Exactly three parts separated by '.', each one or more ASCII digits with a value that
// fits 64 unsigned bits (leading zeros allowed); else "{} is not a version like 0.3.3".
zarto::Result<Numbers> numbers(std::string_view text);

// The `version` text of the update document, exactly as published, once it passes
// `numbers`.
zarto::Result<std::string> latest(const Options& options = {});

// Reads the update document: one JSON object, with nothing after it but whitespace, in
// which `version` occurs exactly once, as a string. Gives that string or the reader's
// description of what is wrong.
zarto::Result<std::string> version_of_document(std::string_view document);

// `published` when it is a greater version than `running`, else nullopt; the first
// version error otherwise.
zarto::Result<std::optional<std::string>> newer(const std::string& published, std::string_view running);

// The update document URL built into the program.
std::string default_url();

}  // namespace update
