// The product website's pages, opened in the user's default browser through the
// desktop's opener (GIO).
#pragma once

#include <string>
#include <string_view>

#include "zarto/result.h"

namespace web_pages {

enum class Page { home, downloads, install_guide };

// The address of a page on the compiled-in website; the guide's fragment is the platform
// name ("linux").
std::string address(Page page);

// Asks the desktop to open `uri` with its default application for it, naming none, and
// waits until the desktop has taken the request or refused it. A refusal gives
// "opening {} failed: {}" with the address and the opener's description.
zarto::Status open(const std::string& uri);

// The same for any address (a file:// as well); the error is the opener's description.
zarto::Status launch_default_handler(const std::string& uri);

}  // namespace web_pages
