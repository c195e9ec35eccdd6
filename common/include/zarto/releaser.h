// A deleter for std::unique_ptr that calls a C library's release function: the owning
// handles of each library (NSS, libcurl) are named with it in one header per library.
#pragma once

namespace zarto {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

}  // namespace zarto
