// The page's network commands: `timestamp`, `newer_version`, `track` and the three
// web-page openers. `track` is answered at once on the calling (main) thread; the others
// start a task on the shell's pool and answer from there.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "commands.h"
#include "web_pages.h"

namespace app {

void timestamp_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder);
void newer_version_command(const AppHandle& app, const webshell::Responder& responder);
void track_command(const AppHandle& app, const webshell::Call& call, const webshell::Responder& responder);
void open_page_command(const AppHandle& app, web_pages::Page page, const webshell::Responder& responder);

// What the commands do once their inputs are read, for callers without a shell.

// The published version text when it is newer than the running one, else null.
zarto::Result<nlohmann::json> newer_version(std::string_view running_version);
// Sends one usage event with the running version.
zarto::Status track(std::string_view event, std::string_view running_version);

}  // namespace app
