// Throwaway certificate authorities and server certificates for TLS tests, made in memory
// with OpenSSL at test time (P-256 keys, valid from an hour ago for a day). Nothing is
// written to disk and nothing is trusted anywhere unless a test passes the PEM on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/fake_cloud.h"

namespace kelvora::testing {

class TestCertificateAuthority {
 public:
  // A self-signed CA certificate with this common name.
  explicit TestCertificateAuthority(const std::string& common_name);
  TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
  TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;
  ~TestCertificateAuthority();

  // The CA certificate, to be trusted by a client.
  std::string CertificatePem() const;

  // A server certificate signed by this CA, naming these DNS names and IP addresses in its
  // subject alternative names, with its private key.
  TlsIdentity IssueServerIdentity(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) const;

  // The usual loopback identity: DNS "localhost" and IP 127.0.0.1.
  TlsIdentity IssueLoopbackIdentity() const {
    return IssueServerIdentity({"localhost"}, {"127.0.0.1"});
  }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace kelvora::testing
