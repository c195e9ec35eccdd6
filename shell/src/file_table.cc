#include "webshell/file_table.h"

#include <brotli/decode.h>

namespace webshell {

FileTable::FileTable(const EmbeddedFile* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) by_key_.emplace(files[i].key, &files[i]);
}

const EmbeddedFile* FileTable::find(std::string_view key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : it->second;
}

std::optional<std::vector<std::uint8_t>> FileTable::get(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> out(file->served_size);
  std::size_t out_size = out.size();
  // The table was written by our own build; a stream that does not decode to its
  // recorded size means a broken build, so it is served as no file rather than half.
  if (BrotliDecoderDecompress(file->stored_size, file->data, &out_size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != file->served_size)
    return std::nullopt;
  return out;
}

std::vector<std::string> FileTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(by_key_.size());
  for (const auto& [key, file] : by_key_) keys.emplace_back(key);
  return keys;
}

std::string_view media_type_for(std::string_view key) {
  auto ends_with = [&](std::string_view ext) { return key.ends_with(ext); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace webshell
