/*
 * Checks a time-stamp server's reply with OpenSSL. The DER TimeStampResp is decoded, and a granted
 * reply's token has its signature verified against the PEM roots as of the token's own time. That
 * time is then compared with the given clock. The RAII aliases free each OpenSSL object on every
 * return path, and openssl_reason turns the thread's error queue into the text of the failure
 * sentences.
 */
#include "tsa_token.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace tsa {

namespace {

// A stateless deleter that calls the given OpenSSL free function, so a unique_ptr can own each
// object type.
template <auto release>
struct Release {
  template <class T>
  void operator()(T* p) const {
    release(p);
  }
};
using Response = std::unique_ptr<TS_RESP, Release<TS_RESP_free>>;
using VerifyContext = std::unique_ptr<TS_VERIFY_CTX, Release<TS_VERIFY_CTX_free>>;
using Store = std::unique_ptr<X509_STORE, Release<X509_STORE_free>>;
using Time = std::unique_ptr<ASN1_TIME, Release<ASN1_TIME_free>>;
using Bio = std::unique_ptr<BIO, Release<BIO_free>>;

// OpenSSL's account of the last failure on this thread, most telling part first (the
// certificate verifier puts its reason in the error's data); the queue is emptied.
std::string openssl_reason() {
  std::string reason, data;
  const char* text = nullptr;
  int flags = 0;
  // The whole queue is drained so that later checks start clean, keeping only the last reason and
  // the last string data.
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &text, &flags)) {
    if (const char* r = ERR_reason_error_string(code)) reason = r;
    if (text && (flags & ERR_TXT_STRING) && *text) data = text;
  }
  if (!data.empty()) return data;
  return reason.empty() ? "no reason given" : reason;
}

Store parse_roots(const std::string& pem) {
  Store store(X509_STORE_new());
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!store || !bio) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i)
    if (X509* cert = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store.get(), cert);
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return store;
}

std::string utc_text(const ASN1_TIME* time) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return "(unreadable)";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

zarto::Status check_token(const Bytes& reply, const std::string& roots_pem, std::chrono::system_clock::time_point now) {
  // Without this, leftover errors from earlier calls would show up in openssl_reason.
  ERR_clear_error();
  const unsigned char* cursor = reply.data();
  Response response(d2i_TS_RESP(nullptr, &cursor, static_cast<long>(reply.size())));
  // Trailing bytes after the response also make it unreadable.
  if (!response || cursor != reply.data() + reply.size())
    return zarto::fail("the time-stamp server's reply cannot be read as a TimeStampResp: " + openssl_reason());
  const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
  // RFC 3161 status 0 means granted and 1 means granted with modifications. Any other status, or a
  // reply without a token, is returned as success without further checks.
  if ((status != 0 && status != 1) || !TS_RESP_get_token(response.get())) return zarto::ok_status();
  TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
  if (!info) return zarto::fail("the time-stamp token holds no TSTInfo that can be read");

  const ASN1_GENERALIZEDTIME* stamped = TS_TST_INFO_get_time(info);
  std::tm stamped_tm{};
  if (!stamped || ASN1_TIME_to_tm(stamped, &stamped_tm) != 1)
    return zarto::fail("the time-stamp token's time cannot be read");
  Store store = parse_roots(roots_pem);
  VerifyContext context(TS_VERIFY_CTX_new());
  if (!store || !context) return zarto::fail("the time-stamp token could not be checked: out of memory");
  // The signer's certificates must have been valid when the token was made; that time is
  // then held against the clock.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), timegm(&stamped_tm));
  // Only the signature and its certificate chain are checked; the message imprint and nonce are
  // not compared here.
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE);
  TS_VERIFY_CTX_set_store(context.get(), store.release());  // the context owns it now
  if (TS_RESP_verify_token(context.get(), TS_RESP_get_token(response.get())) != 1)
    return zarto::fail("the time-stamp token is not signed by a time-stamp authority that this program trusts: " +
                       openssl_reason());

  Time clock_time(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(now)));
  int days = 0, seconds = 0;
  if (!clock_time || ASN1_TIME_diff(&days, &seconds, stamped, clock_time.get()) != 1)
    return zarto::fail("the time-stamp token's time cannot be read");
  // ASN1_TIME_diff gives the clock minus the token's time as days and seconds of the same sign. A
  // token at 10:00:00 with the clock at 10:07:30 gives 0 and 450, so behind is 450 and the message
  // says 7 minutes before.
  const long long behind = static_cast<long long>(days) * 86'400 + seconds;  // clock minus token
  if (std::llabs(behind) > std::chrono::seconds(kMaxClockDistance).count())
    return zarto::fail("the time-stamp token's time " + utc_text(stamped) + " lies " +
                       std::to_string(std::llabs(behind) / 60) + " minutes " + (behind > 0 ? "before" : "after") +
                       " this computer's clock (" + utc_text(clock_time.get()) + "); at most " +
                       std::to_string(kMaxClockDistance.count()) + " minutes are accepted");
  return zarto::ok_status();
}

}  // namespace tsa
