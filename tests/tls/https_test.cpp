// HTTPS to an Ollama server: the shared client verifies the server's certificate against the
// authorities a request trusts (a file of them, or else this machine's), and its name against
// the address.
#include "http_client/client.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "http_client/url.hpp"
#include "support/child_process.hpp"
#include "tls/test_certificates.hpp"
#include "tls/tls_front.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::TestCa;
using morvek::testing::TlsFront;

// The authorities the request is verified against.
enum class Trust {
  kIssuer,    // a file holding the authority that signed the server's certificate
  kStranger,  // a file holding another authority only
  kSystem,    // no file: this machine's, which know neither test authority
};

struct HttpsCase {
  std::string name;
  std::string alt_names;  // of the server's certificate
  std::string host;       // the address morvek is given, with {} for the port
  Trust trust;
  std::string error;  // "" when the server answers
  friend void PrintTo(const HttpsCase& c, std::ostream* os) { *os << c.name; }
};

class HttpsTest : public testing::TestWithParam<HttpsCase> {
 protected:
  morvek::testing::TempDir dir_;
  FakeOllama fake_;
  TestCa issuer_{"morvek test CA"};
  TestCa stranger_{"another test CA"};
};

TEST_P(HttpsTest, ReachesOnlyAVerifiedServer) {
  const HttpsCase& c = GetParam();
  const std::string certificate = dir_.path() + "/server.pem";
  const std::string key = dir_.path() + "/server-key.pem";
  issuer_.issue_server(c.alt_names, certificate, key);
  morvek::http_client::ClientRequest request;
  if (c.trust != Trust::kSystem) {
    request.ca_file = dir_.path() + "/trusted.pem";
    (c.trust == Trust::kIssuer ? issuer_ : stranger_).write_certificate(request.ca_file);
  }
  fake_.set_models({"mistral:7b", "llama3:8b"});
  TlsFront front(fake_.port(), certificate, key);
  request.url =
      morvek::http_client::join_url(fmt::format(fmt::runtime(c.host), front.port()), "/api/tags");

  std::string body;
  const auto got = morvek::http_client::perform(
      request, [](const morvek::http_client::ResponseHead&) { return true; },
      [&](std::string_view piece) {
        body += piece;
        return true;
      });
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->head.status, 200);
    EXPECT_FALSE(got->body_error) << got->body_error->text();
    EXPECT_NE(body.find(R"("name":"llama3:8b")"), std::string::npos) << body;
    EXPECT_EQ(fake_.request_count(), 1u);
  } else {
    ASSERT_FALSE(got) << "answered " << got->head.status_text;
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    EXPECT_EQ(fake_.request_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsTest,
    testing::Values(
        HttpsCase{"TrustedByAddress", "IP:127.0.0.1", "https://127.0.0.1:{}", Trust::kIssuer, ""},
        HttpsCase{"TrustedByName", "DNS:localhost", "https://localhost:{}", Trust::kIssuer, ""},
        HttpsCase{"UnknownAuthority", "IP:127.0.0.1", "https://127.0.0.1:{}", Trust::kStranger,
                  "TLS handshake failed"},
        HttpsCase{"UnknownToThisMachine", "IP:127.0.0.1", "https://127.0.0.1:{}", Trust::kSystem,
                  "TLS handshake failed"},
        HttpsCase{"NameOfAnotherServer", "DNS:ollama.test", "https://127.0.0.1:{}", Trust::kIssuer,
                  "TLS handshake failed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
