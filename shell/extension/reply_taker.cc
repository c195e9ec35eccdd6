// Web-process side of large replies. A custom-scheme reply reaches the page only 8 KiB at a
// time on the UI main loop (tens of MB/s); so the shell writes a large reply into a file of
// its private directory and answers the fetch with the file's random token. This extension
// gives the page one function, kTakeReplyFunction(token), that reads that file into a new
// Uint8Array and removes it. It opens nothing but <private directory>/<32 lowercase hex>:
// the directory comes from the shell, never from the page. An unknown or malformed token
// gives null. (An ArrayBuffer over an mmap is not possible: JSC aborts on external
// buffers while its gigacage is on, so the bytes are read once into JSC's own memory.)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "../src/parallel_chunks.h"
#include "../src/reply_names.h"

namespace {

constexpr std::uintptr_t kHugePage = 2 << 20;
std::string private_dir;  // set once at initialisation, from the shell
// The tokens taken so far. In the sandbox the directory is read-only and the shell removes
// a file only once its main loop hears that the file was closed: until then the file is
// still there, and a second take must not read it again. Main thread only (JavaScript).
std::unordered_set<std::string> taken;

bool valid_token(const char* token) {
  using webshell::detail::kReplyTokenLength;
  if (!token || std::strlen(token) != kReplyTokenLength) return false;
  for (std::size_t i = 0; i < kReplyTokenLength; ++i) {
    const char c = token[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

JSCValue* take_reply(const char* token, gpointer) {
  JSCContext* context = jsc_context_get_current();
  if (private_dir.empty() || !valid_token(token) || taken.contains(token)) return jsc_value_new_null(context);
  const std::string path = private_dir + "/" + token;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return jsc_value_new_null(context);
  // A reply is taken exactly once, and nothing is left behind: removed at once where the
  // directory may be written, by the shell after the close otherwise.
  taken.insert(token);
  unlink(path.c_str());
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return jsc_value_new_null(context);
  }
  const auto size = static_cast<gsize>(st.st_size);
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, &length));
  // Fresh pages cost more to touch than the bytes cost to copy: ask for huge ones.
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + length) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  const bool read_whole =
      length == size && webshell::detail::in_parallel_slices(size, [&](std::size_t offset, std::size_t n) {
        return webshell::detail::whole_range(
            [&](std::size_t at, std::size_t count) { return pread(fd, data + at, count, static_cast<off_t>(at)); },
            offset, n);
      });
  close(fd);
  if (!read_whole) {
    g_object_unref(array);
    return jsc_value_new_null(context);
  }
  return array;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  // Only the program's page calls the bridge; frames inside it get nothing.
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  using webshell::detail::kTakeReplyFunction;
  JSCValue* function = jsc_value_new_function(context, kTakeReplyFunction, G_CALLBACK(take_reply), nullptr, nullptr,
                                              JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, kTakeReplyFunction, function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

// The shell copies this module for WebKit only when it finds this mark in it.
extern "C" G_MODULE_EXPORT __attribute__((used)) const char webshell_extension_mark[] = WEBSHELL_EXTENSION_MARK;

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) private_dir = g_variant_get_string(data, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
