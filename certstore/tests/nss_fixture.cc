/*
 * Sets up real NSS databases for tests by running command-line tools through the shell. run
 * executes a command with stderr merged into its output and throws on a nonzero status, so a
 * failed setup step stops the test with the tool's text. pki() makes the test PKI on first use by
 * running the CERTSTORE_MAKE_PKI script into a fresh temporary folder, which is removed at process
 * exit. TempHome points HOME at a fresh temporary folder for its lifetime and builds profiles,
 * databases, tokens and imports there; its destructor restores HOME and deletes the folder.
 */
#include "nss_fixture.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace certstore::testing {

std::string run(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose returns the wait status rather than the exit code, so a command exiting with 1 reports
  // 256 here.
  if (int rc = pclose(p); rc != 0) throw std::runtime_error(command + " failed (" + std::to_string(rc) + "): " + out);
  return out;
}

// The single quotes keep paths with spaces, such as "with space.default-release", as one word for
// the shell.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

namespace {

// The test PKI's folder, removed when the process ends.
struct PkiFolder {
  fs::path dir;
  PkiFolder() {
    char tmpl[] = "/tmp/certstore-pki-XXXXXX";
    dir = mkdtemp(tmpl);
    run(std::string(CERTSTORE_MAKE_PKI) + " " + quoted(dir));
  }
  ~PkiFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

const fs::path& pki() {
  // A function-local static is built once, on the first call, and destroyed at process exit, so
  // every test shares one PKI and its folder outlives them all.
  static const PkiFolder folder;
  return folder.dir;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Bytes certificate(const fs::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) throw std::runtime_error("cannot open " + pem.string());
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!x) throw std::runtime_error("not a PEM certificate: " + pem.string());
  unsigned char* der = nullptr;
  // Given a pointer to null, i2d_X509 allocates the DER buffer itself; OPENSSL_free releases it
  // once the bytes are copied.
  int n = i2d_X509(x, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

TempHome::TempHome() {
  char tmpl[] = "/tmp/certstore-home-XXXXXX";
  dir_ = mkdtemp(tmpl);
  if (const char* h = std::getenv("HOME")) saved_home_ = h;
  setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
  setenv("HOME", saved_home_.c_str(), 1);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

fs::path TempHome::firefox_profile(const std::string& name) {
  const fs::path firefox = dir_ / ".mozilla" / "firefox";
  // The profile is named both as [Profile0]'s relative Path and as the install section's Default,
  // so it is the default under either rule.
  write_file(firefox / "profiles.ini", "[Profile0]\nName=default-release\nIsRelative=1\nPath=" + name +
                                           "\n\n[Install4F96D1932A9F858E]\nDefault=" + name +
                                           "\nLocked=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n");
  return firefox / name;
}

fs::path TempHome::password_file(const std::string& password) {
  const fs::path file = dir_ / "pw.txt";
  write_file(file, password + "\n");
  return file;
}

void TempHome::make_db(const fs::path& db, const std::string& password) {
  fs::create_directories(db);
  // An empty password gives --empty-password; otherwise the password is written to pw.txt and
  // passed with -f.
  run("certutil -N -d sql:" + quoted(db) +
      (password.empty() ? " --empty-password" : " -f " + quoted(password_file(password))));
}

void TempHome::import_p12(const fs::path& db, const fs::path& p12, const std::string& password,
                          const std::string& token) {
  // -W is the .p12 file's password, "test" for the PKI's files; -K is the password of the database
  // or token; -h picks the token by name.
  run("pk12util -i " + quoted(p12) + " -d sql:" + quoted(db) + " -W test -K '" + password + "'" +
      (token.empty() ? "" : " -h '" + token + "'"));
}

void TempHome::add_smart_card(const fs::path& db, const std::string& label, const std::string& pin) {
  const fs::path conf = dir_ / "softhsm2.conf";
  fs::create_directories(dir_ / "tokens");
  write_file(conf, "directories.tokendir = " + (dir_ / "tokens").string() + "\nobjectstore.backend = file\n");
  // The module reads its configuration from the environment, in the tools and in the code
  // under test alike.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  run("softhsm2-util --init-token --free --label '" + label + "' --pin '" + pin + "' --so-pin 000000");
  run("modutil -dbdir sql:" + quoted(db) + " -add 'Test Card Module' -libfile " + kSoftHsmModule + " -force");
}

void TempHome::add_certificate(const fs::path& db, const fs::path& pem, const std::string& nickname,
                               const std::string& db_password) {
  run("certutil -A -d sql:" + quoted(db) + " -n '" + nickname + "' -t ,, -a -i " + quoted(pem) + " -f " +
      quoted(password_file(db_password)));
}

std::string TempHome::list(const fs::path& db) { return run("certutil -L -d sql:" + quoted(db)); }

}  // namespace certstore::testing
