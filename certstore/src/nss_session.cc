#include "nss_session.h"

#include <prerror.h>
#include <secerr.h>

#include <cstring>
#include <limits>

namespace certstore::nss {
namespace {

std::mutex& nss_lock() {
  static std::mutex m;
  return m;
}

// NSS asks for a token's password here, on the thread of the operation. A retry means the
// previous answer was wrong: the operation then fails with NSS's text rather than asking
// again and again.
char* password_callback(PK11SlotInfo* slot, PRBool retry, void* arg) {
  const auto* session = static_cast<const Session*>(arg);
  if (retry || !session) return nullptr;
  std::optional<std::string> answer = session->ask_password(slot);
  if (!answer) return nullptr;
  char* copy = PORT_Strdup(answer->c_str());
  // Our copy goes now; NSS wipes and frees its own after use.
  explicit_bzero(answer->data(), answer->size());
  return copy;
}

bool contains(const PK11SlotList* list, const PK11SlotInfo* slot) {
  for (PK11SlotListElement* e = list ? list->head : nullptr; e; e = e->next)
    if (e->slot == slot) return true;
  return false;
}

}  // namespace

std::string error_text(PRErrorCode code) {
  const char* text = PORT_ErrorToString(code);
  if (text && *text) return text;
  return "error code " + std::to_string(code);
}

std::string last_error_text() { return error_text(PORT_GetError()); }

Session::Session(const PasswordPrompt& prompt) : lock_(nss_lock()), prompt_(&prompt) {}

Session::~Session() {
  slots_.clear();
  // Later contexts first; the last one shut down ends NSS.
  while (!contexts_.empty()) contexts_.pop_back();
}

zarto::Result<std::unique_ptr<Session>> Session::open(const std::vector<std::filesystem::path>& databases,
                                                      const PasswordPrompt& prompt) {
  std::unique_ptr<Session> session(new Session(prompt));
  for (const auto& dir : databases) {
    const std::string config = "sql:" + dir.string();
    NSSInitContext* context = NSS_InitContext(config.c_str(), "", "", "", nullptr, NSS_INIT_READONLY);
    if (!context)
      return zarto::fail("opening the certificate database " + dir.string() + " failed: " + last_error_text());
    session->contexts_.emplace_back(context);
    session->databases_.push_back(dir);
    PK11_SetPasswordFunc(password_callback);
    session->slots_.emplace_back(PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr));
  }
  return session;
}

std::optional<std::string> Session::ask_password(PK11SlotInfo* slot) const {
  if (!prompt_ || !*prompt_) return std::nullopt;
  const std::size_t r = rank(slot);
  return (*prompt_)(PasswordRequest{PK11_GetTokenName(slot), r < databases_.size() ? databases_[r].string() : ""});
}

std::size_t Session::rank(const PK11SlotInfo* slot) const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (contains(slots_[i].get(), slot)) return i;
  return slots_.size();
}

std::size_t Session::rank(CERTCertificate* cert) const {
  std::size_t best = std::numeric_limits<std::size_t>::max();
  SlotListPtr holders(PK11_GetAllSlotsForCert(cert, nullptr));
  for (PK11SlotListElement* e = holders ? holders->head : nullptr; e; e = e->next) best = std::min(best, rank(e->slot));
  return best;
}

}  // namespace certstore::nss
