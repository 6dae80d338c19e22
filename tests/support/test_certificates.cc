/*
 * Builds X.509 certificates in memory with OpenSSL and returns them as PEM text. An authority
 * makes its key and self-signed certificate once, in its constructor, and keeps both; each server
 * identity gets a new key and is signed with the authority's. Both paths fill in the fields, add
 * the extensions and sign last, because the signature covers all that came before it.
 */
#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace kelvora::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "key generation failed");
  return key;
}

// Values such as "hash" and "keyid:always" are worked out from the certificates in the context, so
// the subject's public key must be set before this call.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Require(extension != nullptr, "extension rejected");
  // X509_add_ext stores a copy, so the original is still ours to free; -1 appends it.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (null: itself).
CertPtr NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  // Shared by the whole process and atomic, so certificates made on different threads get
  // different serials: 1000, then 1001.
  static std::atomic<long> serial{1000};
  CertPtr cert(X509_new());
  Require(cert != nullptr, "X509_new failed");
  // The field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kelvora Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // The subject is already complete here, so a self-signed certificate gets its full name as
  // issuer too.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
  Require(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed");
}

std::string CertPem(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM writing failed");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before `bio` frees it.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase the key is written unencrypted.
  Require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM writing failed");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Defined here to keep OpenSSL types out of the header. The destructor and moves are defaulted
// below it because unique_ptr needs the complete type to delete it.
struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name)
    : keys_(std::make_unique<Keys>()) {
  keys_->key = NewKey();
  keys_->cert = NewCertificate(keys_->key.get(), common_name, nullptr);
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
  Sign(keys_->cert.get(), keys_->key.get());
}

// The source is left with null keys_, which the other methods dereference: assign to it or destroy
// it, but don't issue from it.
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept =
    default;
TestCertificateAuthority::~TestCertificateAuthority() = default;

std::string TestCertificateAuthority::CertificatePem() const { return CertPem(keys_->cert.get()); }

TlsIdentity TestCertificateAuthority::IssueServerIdentity(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  KeyPtr key = NewKey();
  const std::string common_name = dns_names.empty() ? "server" : dns_names.front();
  CertPtr cert = NewCertificate(key.get(), common_name, keys_->cert.get());
  std::string alternative_names;
  for (const auto& dns : dns_names) {
    alternative_names += (alternative_names.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const auto& ip : ip_addresses) {
    alternative_names += (alternative_names.empty() ? "IP:" : ",IP:") + ip;
  }
  AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  // Copies the CA's subject key identifier and fails if there is none, so the constructor has to
  // add that extension.
  AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!alternative_names.empty()) {
    AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, alternative_names);
  }
  Sign(cert.get(), keys_->key.get());
  return TlsIdentity{CertPem(cert.get()), KeyPem(key.get())};
}

}  // namespace kelvora::testing
