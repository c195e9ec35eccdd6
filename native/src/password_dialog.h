// Asking the user for the password of a certificate database or token.
#pragma once

#include <optional>
#include <string>

#include "certstore/certstore.h"
#include "webshell/shell.h"

namespace app {

// Shows a password dialog on the main thread, over the main window of `shell` when there
// is one (`shell` may be null), and waits for the answer; call it from a
// worker thread (on the main thread it answers "cancelled" at once, since waiting there
// would stop the very loop the dialog needs). The password is neither logged nor kept:
// the dialog's entry is cleared as soon as it is read.
std::optional<std::string> ask_password_in_dialog(const certstore::PasswordRequest& request,
                                                  webshell::Shell* shell = nullptr);

}  // namespace app
