// The read-only table of files compiled into the program: each stored as one brotli
// stream under an absolute key ("/index.html") and handed out decompressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace webshell {

struct EmbeddedFile {
  const char* key;            // absolute path from the page folder, "/app.js"
  const unsigned char* data;  // brotli stream
  std::size_t stored_size;    // bytes of the brotli stream
  std::size_t served_size;    // bytes once decompressed
};

class FileTable {
 public:
  FileTable() = default;
  FileTable(const EmbeddedFile* files, std::size_t count);

  // The file's decompressed bytes, or nothing when the key is not in the table. Keys are
  // matched exactly: no normalisation, no index file for "/".
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  const EmbeddedFile* find(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t size() const { return by_key_.size(); }

 private:
  std::unordered_map<std::string_view, const EmbeddedFile*> by_key_;
};

// The media type under which a file is served, from its extension.
std::string_view media_type_for(std::string_view key);

}  // namespace webshell
