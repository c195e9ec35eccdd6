/*
 * Turns the page's network calls into work on the update, statistics, timestamp and web-page
 * modules. `timestamp`, `newer_version` and the page openers read what they need before
 * spawn_task, so the pool task holds only owned values and a copy of the responder; `track`
 * answers on the calling thread once its send returns.
 */
#include "network_commands.h"

#include <chrono>

#include "server_addresses.h"
#include "stats.h"
#include "tsa.h"
#include "tsa_token.h"
#include "update.h"

namespace app {

zarto::Result<nlohmann::json> newer_version(std::string_view running_version) {
  auto published = update::latest();
  // A failure to fetch the published version and a failure to compare it both reach the page as
  // the error they carry.
  if (!published) return std::move(published).take_error();
  auto newer = update::newer(*published, running_version);
  if (!newer) return std::move(newer).take_error();
  // No newer version is answered as JSON null, which the page can tell from an error.
  if (!*newer) return nlohmann::json(nullptr);
  return nlohmann::json(**newer);
}

zarto::Status track(std::string_view event, std::string_view running_version) {
  return stats::send(event, running_version);
}

void timestamp_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  // A call with JSON arguments is refused at once, before any task starts.
  if (!call.is_raw()) {
    responder.error("timestamp expects the request as a raw body");
    return;
  }
  spawn_task(*app.shell, responder, [request = call.take_raw(), responder] {
    auto reply = tsa::timestamp(request);
    if (!reply) return responder.error(reply.error());
    // The token is checked against the configured trust certificates at the current time; a reply
    // that fails the check is never answered.
    auto trusted = tsa::check_token(*reply, settings::timestamp_trust_pem(), std::chrono::system_clock::now());
    if (!trusted) return responder.error(trusted.error());
    // The page gets the whole reply from tsa::timestamp, not only the checked token.
    responder.bytes(std::move(reply).value());
  });
}

void newer_version_command(const AppHandle& app, const webshell::Responder& responder) {
  spawn_task(*app.shell, responder,
             [running = package_version_text(*app.context), responder] { responder.result(newer_version(running)); });
}

void track_command(const AppHandle& app, const webshell::Call& call, const webshell::Responder& responder) {
  auto event = call.string_arg("event");
  if (!event) {
    responder.error(event.error());
    return;
  }
  // stats::send runs before this returns, so the calling thread waits for the network here.
  answer(responder, track(*event, package_version_text(*app.context)));
}

void open_page_command(const AppHandle& app, web_pages::Page page, const webshell::Responder& responder) {
  spawn_task(*app.shell, responder,
             [page, responder] { answer(responder, web_pages::open(web_pages::address(page))); });
}

}  // namespace app
