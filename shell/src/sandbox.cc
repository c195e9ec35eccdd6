/*
 * Checks, off the main thread, whether bwrap can start the program true in the namespaces WebKit's
 * sandbox uses. probe_command gathers both programs' paths and a copy of the environment on the
 * constructing thread. run_probe then runs bwrap synchronously with that copy, and its status
 * reaches take() through a std::future.
 */
#include "sandbox.h"

#include <glib.h>

#include "webshell/glib_ptr.h"

namespace webshell::detail {

namespace {

// Null paths mean the program was not found in PATH; run_probe reports each as its own failure.
struct ProbeCommand {
  GCharPtr bwrap, truth;
  GStrvPtr environment;
};

// Everything the probe reads of the process's environment, read at once: the probe may run
// on a thread of its own while the main thread's libraries change the environment.
ProbeCommand probe_command() {
  return ProbeCommand{GCharPtr(g_find_program_in_path("bwrap")), GCharPtr(g_find_program_in_path("true")),
                      GStrvPtr(g_get_environ())};
}

zarto::Status run_probe(const ProbeCommand& command) {
  if (!command.bwrap) return zarto::fail("bubblewrap (bwrap) is not installed");
  if (!command.truth) return zarto::fail("the program true is not installed");
  // The whole filesystem is bound read-only, with fresh /dev and /proc; --unshare-user-try goes on
  // without a user namespace where one cannot be made.
  const char* argv[] = {command.bwrap.get(),
                        "--ro-bind",
                        "/",
                        "/",
                        "--dev",
                        "/dev",
                        "--proc",
                        "/proc",
                        "--unshare-pid",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--unshare-user-try",
                        "--die-with-parent",
                        command.truth.get(),
                        nullptr};
  gchar* raw_error_output = nullptr;
  gint wait_status = 0;
  GError* raw_error = nullptr;
  // Standard output is discarded; standard error is captured to explain a failure.
  const gboolean spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), command.environment.get(),
                                        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr,
                                        &raw_error_output, &wait_status, &raw_error);
  GCharPtr error_output(raw_error_output);
  GErrorPtr error(raw_error);
  if (!spawned) return zarto::fail(std::string("bwrap could not be started: ") + error->message);
  // A nonzero exit or a signal is a failure, with bwrap's stripped error output appended when it
  // is not empty.
  if (!g_spawn_check_wait_status(wait_status, nullptr)) {
    std::string said = error_output ? g_strstrip(error_output.get()) : "";
    return zarto::fail("bwrap could not make its namespaces" + (said.empty() ? std::string() : ": " + said));
  }
  return zarto::ok_status();
}

}  // namespace

// std::launch::async starts a new thread; the lambda holds the command built here, on the caller's
// thread.
SandboxProbe::SandboxProbe()
    : answer_(std::async(std::launch::async, [command = probe_command()] { return run_probe(command); })) {}

}  // namespace webshell::detail
