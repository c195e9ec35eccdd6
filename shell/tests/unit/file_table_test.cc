/*
 * Checks the embedded file table: each listed file comes back byte for byte equal to its source
 * under TEST_FILES_DIR. Lookups match only exact keys. Entries are stored in a different form from
 * what is served. Paths map to media types by their extension.
 */
#include "webshell/file_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

webshell::FileTable test_files();

namespace {

// Reads the whole file in binary mode, so the comparison sees the exact bytes with no newline
// translation.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileTable, ServesEveryFileDecompressedAndByteIdentical) {
  auto table = test_files();
  // Each key starts with '/', so appending it to TEST_FILES_DIR gives the source path; /empty.js
  // checks that an empty file still yields a value.
  for (const char* key : {"/a.txt", "/sub/b.html", "/empty.js"}) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read(std::string(TEST_FILES_DIR) + key)) << key;
  }
  EXPECT_EQ(table.size(), 3u);
}

TEST(FileTable, FindsNothingOutsideItsExactKeys) {
  auto table = test_files();
  // None of these is turned into a key: case, trailing or doubled slashes, dot segments, escapes
  // and queries are all kept as given.
  for (const char* key : {"", "/", "a.txt", "/a.txt/", "/A.txt", "/sub", "/sub/", "/sub/../a.txt", "/%2e%2e/a.txt",
                          "/sub/b.html?x", "//a.txt"})
    EXPECT_FALSE(table.get(key)) << key;
}

TEST(FileTable, StoresFilesCompressed) {
  auto table = test_files();
  const auto* file = table.find("/a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->served_size, 6u);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(file->data), file->stored_size), "hello\n");
}

TEST(FileTable, MediaTypes) {
  EXPECT_EQ(webshell::media_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(webshell::media_type_for("/app.js"), "text/javascript");
  EXPECT_EQ(webshell::media_type_for("/pdfjs/cmaps/UniJIS-UCS2-H.bcmap"), "application/octet-stream");
}

}  // namespace
