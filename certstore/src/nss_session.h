// One opening of the user's certificate databases with NSS, for the span of one operation.
//
// NSS's initialisation is process-wide, so a session holds a process-wide lock from
// opening to closing: operations from several threads take turns. Closing shuts NSS down
// again, so the next operation reads the databases afresh. Every NSS handle obtained in a
// session must be released before the session ends (NSS refuses to shut down otherwise).
#pragma once

#include <pk11pub.h>
#include <prerror.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "certstore/certstore.h"
#include "nss_handles.h"
#include "zarto/result.h"

namespace certstore::nss {

// NSS's text for an error code, or "error code " and the code when NSS has none.
std::string error_text(PRErrorCode code);
// The text of the calling thread's last NSS error.
std::string last_error_text();

class Session {
 public:
  // Opens each database folder read-only, in order, with the modules registered in it.
  // `prompt` answers NSS's password requests during the session; it must outlive it.
  static zarto::Result<std::unique_ptr<Session>> open(const std::vector<std::filesystem::path>& databases,
                                                      const PasswordPrompt& prompt);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether any database is open; without one NSS is not initialised and must not be used.
  bool is_open() const { return !contexts_.empty(); }

  // The argument NSS hands to the password callback: pass it wherever NSS takes a "wincx".
  void* password_arg() const { return const_cast<Session*>(this); }

  // Asks the prompt for the password of `slot`; nothing when there is no prompt or the user
  // cancelled.
  std::optional<std::string> ask_password(PK11SlotInfo* slot) const;

  // The search rank of a slot: the index of the database whose opening brought it in;
  // slots of no database (NSS's own) rank after all of them.
  std::size_t rank(const PK11SlotInfo* slot) const;
  // The lowest rank among the slots that hold `cert`.
  std::size_t rank(CERTCertificate* cert) const;

 private:
  explicit Session(const PasswordPrompt& prompt);

  std::unique_lock<std::mutex> lock_;
  const PasswordPrompt* prompt_;
  std::vector<std::filesystem::path> databases_;
  std::vector<InitContextPtr> contexts_;
  // Per database, the slots its opening brought in (references held until the end).
  std::vector<SlotListPtr> slots_;
};

}  // namespace certstore::nss
