// Test helpers for real NSS databases: the test PKI (made once per process by
// make_pki.sh), a temporary HOME, and databases made in it with certutil and pk12util.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "signed_attributes_fixture.h"

namespace certstore::testing {

namespace fs = std::filesystem;

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// Runs a shell command; a non-zero exit fails the test by throwing.
std::string run(const std::string& command);

// The folder of the test PKI: root.pem, inter.pem, rsa.pem, ec.pem, nokey.pem, their keys,
// rsa.csr, and rsa_chain.p12, rsa_alone.p12, ec_chain.p12 (password "test").
const fs::path& pki();
// The DER of a PEM certificate.
Bytes certificate(const fs::path& pem);
Bytes read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);

// A fresh HOME for the code under test, removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const fs::path& path() const { return dir_; }
  fs::path shared_db() const { return dir_ / ".pki" / "nssdb"; }
  // A Firefox profile folder named by profiles.ini as the installation's default.
  fs::path firefox_profile(const std::string& name = "t3st.default-release");

  // An empty database in `db`, with `password` (none when empty).
  void make_db(const fs::path& db, const std::string& password = "");
  // Imports into the database's own key store, or into the token named `token`.
  void import_p12(const fs::path& db, const fs::path& p12, const std::string& password = "",
                  const std::string& token = "");
  // A SoftHSM smart card labelled `label` with `pin`, registered in `db` as a PKCS#11 module.
  void add_smart_card(const fs::path& db, const std::string& label, const std::string& pin);
  void add_certificate(const fs::path& db, const fs::path& pem, const std::string& nickname,
                       const std::string& db_password = "");
  // The nicknames certutil lists in `db`.
  std::string list(const fs::path& db);

 private:
  fs::path password_file(const std::string& password);
  fs::path dir_;
  std::string saved_home_;
};

}  // namespace certstore::testing
