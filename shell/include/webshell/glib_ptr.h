// Owning handles for GLib/GObject values: one unref or free per handle, never by hand.
#pragma once

#include <glib-object.h>

#include <memory>

namespace webshell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference on `p` (for objects we are handed but do not own).
template <class T>
GObjectPtr<T> ref_object(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace webshell
