// Owning handles for libcurl values: each released exactly once, by its destructor, on
// every path.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace http {

// A deleter calling libcurl's release function for the type.
template <auto Release>
struct CurlReleaser {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

using CurlHandle = std::unique_ptr<CURL, CurlReleaser<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlReleaser<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, CurlReleaser<curl_url_cleanup>>;
// Text that libcurl allocated (a part of a URL handle).
using CurlText = std::unique_ptr<char, CurlReleaser<curl_free>>;

}  // namespace http
