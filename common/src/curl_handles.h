// Owning handles for libcurl values: each released exactly once, by its destructor, on
// every path.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "zarto/releaser.h"

namespace http {

using CurlHandle = std::unique_ptr<CURL, zarto::Releaser<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, zarto::Releaser<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, zarto::Releaser<curl_url_cleanup>>;
// Text that libcurl allocated (a part of a URL handle).
using CurlText = std::unique_ptr<char, zarto::Releaser<curl_free>>;

}  // namespace http
