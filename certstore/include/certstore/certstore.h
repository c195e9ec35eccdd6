// certstore: signing identities from the user's NSS certificate databases.
//
// Where identities come from, in this search order:
//   1. the user's shared database, `sql:$HOME/.pki/nssdb` (the one Chromium-based browsers
//      and other desktop programs use);
//   2. the database of the user's default Firefox profile, found through
//      `$HOME/.mozilla/firefox/profiles.ini`.
// Both are opened read-only, together with the PKCS#11 modules (smart cards) registered
// in them. A database that does not exist is skipped; none at all gives an empty list.
//
// The library keeps no state between calls: every call opens the databases, searches
// afresh and closes them again before it returns. Calls may come from any thread; they
// take turns on NSS, whose initialisation is process-wide (a signature waiting for the
// user's password keeps its turn until the answer).
//
// Every failure is a value: one English sentence. Nothing is thrown, logged or retried.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace certstore {

using Bytes = std::vector<std::uint8_t>;

// One identity (a certificate with its private key) as its certificate chain: element 0
// is the identity's own DER certificate, then the issuers the databases hold, towards the
// anchor; a missing intermediate may have been fetched from the address that the
// certificate's authority-information-access extension names (http or https only; never
// stored).
struct Identity {
  std::vector<Bytes> chain;
};

// Which password is wanted: the token's name as NSS gives it ("NSS Certificate DB" for a
// database's own key store, the card's label for a smart card) and the folder of the
// database whose opening brought the token in (empty when none did), so that the user can
// tell the shared database from Firefox's.
struct PasswordRequest {
  std::string token_name;
  std::string database;
};

// Asks the user for the password of a database or token, when signing needs its private
// key. Returns the password, or nothing when the user cancelled. Runs on the calling thread of the
// operation that needs the key; the library copies the answer to NSS and wipes its copy.
// A wrong password is not asked again: the operation fails with NSS's text.
using PasswordPrompt = std::function<std::optional<std::string>(const PasswordRequest& request)>;

// Every identity of the databases, in search order, each once: a later identity whose own
// certificate is byte-identical to an earlier one's is dropped, whatever its chain. No
// filtering by validity, key usage or trust. Listing asks for no password: a token that
// shows its certificates only after login (rare; cards and databases show them publicly)
// contributes nothing.
zarto::Result<std::vector<Identity>> identities();

// The RSA PKCS#1 v1.5 signature over the SHA-256 digest of `signed_attributes`, made with
// the private key of the first identity whose certificate equals `certificate` byte for
// byte. The signed attributes are checked first (the DER SET OF Attribute of a CMS
// signature holding exactly contentType id-data, a 32-byte messageDigest and a
// signingCertificateV2 naming `certificate`, in DER order); when a check fails its
// sentence is returned and no database is opened. Keys other than RSA are refused.
zarto::Result<Bytes> sign_signed_attributes(const Bytes& certificate, const Bytes& signed_attributes,
                                            const PasswordPrompt& prompt);

}  // namespace certstore
