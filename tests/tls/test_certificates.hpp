#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace morvek::testing {

// A certificate authority made afresh for one test run, whose key never leaves memory.
// Throws std::runtime_error when OpenSSL fails.
class TestCa {
 public:
  explicit TestCa(std::string_view common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Writes the authority's own certificate as PEM, for a client to trust.
  void write_certificate(const std::string& path) const;
  // Issues a server certificate for the subject alternative names ("IP:127.0.0.1,DNS:localhost")
  // and writes it and its new key as PEM.
  void issue_server(std::string_view alt_names, const std::string& certificate_path,
                    const std::string& key_path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvek::testing
