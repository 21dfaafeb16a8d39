#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace morvek::testing {

// Accepts TLS on 127.0.0.1 with the given certificate and key, and passes the bytes of each
// connection on, unchanged, to a plain server on 127.0.0.1:upstream_port; so a plain fake
// server can be reached over HTTPS. Serves on a thread of its own from construction.
class TlsFront {
 public:
  // Throws boost::system::system_error when the port cannot be bound and
  // std::runtime_error when the certificate or key cannot be used.
  TlsFront(std::uint16_t upstream_port, const std::string& certificate_file,
           const std::string& key_file, std::uint16_t port = 0);
  ~TlsFront();  // stops and joins its thread, closing every connection
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvek::testing
