// HTTPS to an Ollama server: the shared client verifies the server's certificate against the
// authorities it trusts, and its name against the address.
#include "http_client/ca_bundle.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/models.hpp"
#include "support/child_process.hpp"
#include "tls/test_certificates.hpp"
#include "tls/tls_front.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::TestCa;
using morvek::testing::TlsFront;

struct HttpsCase {
  std::string name;
  std::string alt_names;  // of the server's certificate
  std::string host;       // the address morvek is given, with {} for the port
  bool trust_issuer;      // false: the client trusts another authority only
  std::string error;      // "" when the models are listed
  friend void PrintTo(const HttpsCase& c, std::ostream* os) { *os << c.name; }
};

class HttpsTest : public testing::TestWithParam<HttpsCase> {
 protected:
  ~HttpsTest() override { morvek::http_client::trust_ca_file_for_tests(""); }

  morvek::testing::TempDir dir_;
  FakeOllama fake_;
  TestCa issuer_{"morvek test CA"};
  TestCa stranger_{"another test CA"};
};

TEST_P(HttpsTest, ListsModelsOnlyFromAVerifiedServer) {
  const HttpsCase& c = GetParam();
  const std::string certificate = dir_.path() + "/server.pem";
  const std::string key = dir_.path() + "/server-key.pem";
  const std::string trusted = dir_.path() + "/trusted.pem";
  issuer_.issue_server(c.alt_names, certificate, key);
  (c.trust_issuer ? issuer_ : stranger_).write_certificate(trusted);
  morvek::http_client::trust_ca_file_for_tests(trusted);
  fake_.set_models({"mistral:7b", "llama3:8b"});
  TlsFront front(fake_.port(), certificate, key);

  const auto got = morvek::llm::GetModelsFromHost(fmt::format(fmt::runtime(c.host), front.port()));
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (std::vector<std::string>{"mistral:7b", "llama3:8b"}));
    EXPECT_EQ(fake_.request_count(), 1u);
  } else {
    ASSERT_FALSE(got) << "listed " << got->size() << " models";
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    EXPECT_EQ(fake_.request_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsTest,
    testing::Values(HttpsCase{"TrustedByAddress", "IP:127.0.0.1", "https://127.0.0.1:{}", true, ""},
                    HttpsCase{"TrustedByName", "DNS:localhost", "https://localhost:{}", true, ""},
                    HttpsCase{"UnknownAuthority", "IP:127.0.0.1", "https://127.0.0.1:{}", false,
                              "TLS handshake failed"},
                    HttpsCase{"NameOfAnotherServer", "DNS:ollama.test", "https://127.0.0.1:{}",
                              true, "TLS handshake failed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
