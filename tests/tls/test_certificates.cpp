/*
 * Builds short-lived X.509 certificates with OpenSSL: the TestCa constructor makes a self-signed
 * authority, and issue_server makes server certificates signed with that authority's key. Both
 * follow one order: new key, unsigned certificate, issuer name, extensions, signature. The
 * signature comes last because it covers everything before it, so a later change would invalidate
 * it. OpenSSL objects are held by owning pointers, so an exception from fail() or check() releases
 * them.
 */
#include "tls/test_certificates.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace morvek::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// Takes the oldest entry off OpenSSL's error queue for the message; with an empty queue the text
// stays "no detail".
[[noreturn]] void fail(std::string_view what) {
  char detail[256] = "no detail";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, detail, sizeof detail);
  throw std::runtime_error(std::string(what) + ": " + detail);
}

// For OpenSSL calls that return 1 on success. X509_sign returns the signature's size instead, so
// its callers compare with 0.
void check(int ok, std::string_view what) {
  if (ok != 1) fail(what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Gives OpenSSL both certificates, since some values are computed from them: "hash" from the
  // subject's key, "keyid" from the issuer's key identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) fail("X509V3_EXT_conf_nid " + value);
  // X509_add_ext stores a copy, so the extension is freed here in either case, before check() can
  // throw.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added, "X509_add_ext");
}

// A certificate valid from an hour ago for a day, named by its common name, not yet signed.
Certificate new_certificate(std::string_view common_name, EVP_PKEY* key, long serial) {
  Certificate certificate(X509_new());
  if (!certificate) fail("X509_new");
  check(X509_set_version(certificate.get(), X509_VERSION_3), "X509_set_version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial), "serial");
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // A string_view need not end in a NUL, but the length -1 below makes OpenSSL look for one.
  const std::string cn(common_name);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0),
        "subject name");
  check(X509_set_pubkey(certificate.get(), key), "X509_set_pubkey");
  return certificate;
}

void write_pem(const std::string& path, auto write) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  // The result is kept until the file is closed, so a failed write does not leak the handle.
  const int ok = write(out);
  std::fclose(out);
  check(ok, "PEM write " + path);
}

}  // namespace

struct TestCa::Impl {
  Key key;
  Certificate certificate;
};

TestCa::TestCa(std::string_view common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->certificate = new_certificate(common_name, impl_->key.get(), 1);
  X509* ca = impl_->certificate.get();
  // Issuer and subject are the same name, which makes this a self-signed root.
  check(X509_set_issuer_name(ca, X509_get_subject_name(ca)), "issuer name");
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before issue_server runs: "keyid:always" there copies this identifier and
  // fails without it.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  if (X509_sign(ca, impl_->key.get(), EVP_sha256()) == 0) fail("X509_sign");
}

TestCa::~TestCa() = default;

void TestCa::write_certificate(const std::string& path) const {
  write_pem(path, [&](std::FILE* out) { return PEM_write_X509(out, impl_->certificate.get()); });
}

void TestCa::issue_server(std::string_view alt_names, const std::string& certificate_path,
                          const std::string& key_path) const {
  // Starts at 2 because the authority's own certificate has serial 1. The counter is shared by all
  // TestCa objects and atomic, so concurrent calls get different numbers.
  static std::atomic<long> next_serial{2};
  const Key key = new_key();
  Certificate server = new_certificate("morvek test server", key.get(), next_serial++);
  X509* ca = impl_->certificate.get();
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca)), "issuer name");
  // A client checks the address it connected to against these names.
  add_extension(server.get(), ca, NID_subject_alt_name, std::string(alt_names));
  add_extension(server.get(), ca, NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), impl_->key.get(), EVP_sha256()) == 0) fail("X509_sign");
  write_pem(certificate_path, [&](std::FILE* out) { return PEM_write_X509(out, server.get()); });
  write_pem(key_path, [&](std::FILE* out) {
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace morvek::testing
