// The real binary started from a shell that names a proxy for every scheme, as company networks
// set it: the model list and a prompt still go straight to the server the user named.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fake_ollama/fake_ollama.hpp"
#include "real_binary.hpp"
#include "support/child_process.hpp"
#include "support/loopback_client.hpp"
#include "support/test_server.hpp"

namespace {

using boost::asio::ip::tcp;
using morvek::testing::kMorvekPort;
using morvek::testing::request;

// A proxy on loopback that only counts who comes: each connection is closed unanswered, so a
// request sent through it fails as well as being counted.
class RecordingProxy {
 public:
  RecordingProxy() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RecordingProxy() {
    io_.stop();
    thread_.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  [[nodiscard]] std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket) {
      if (ec) return;
      ++connections_;
      accept();
    });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Every variable libcurl or another client might take a proxy from, both cases.
std::vector<std::string> proxy_environment(const std::string& proxy_url) {
  std::vector<std::string> env;
  for (const char* name :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    env.push_back(std::string(name) + "=" + proxy_url);
  }
  return env;
}

using ProxyTest = morvek::testing::RealBinaryTest;

TEST_F(ProxyTest, ModelListAndPromptGoStraightToTheNamedServer) {
  morvek::testing::FakeOllama ollama;
  RecordingProxy proxy;
  morvek::testing::TempDir bin;
  morvek::testing::write_stub_opener(bin);
  auto env = proxy_environment(proxy.url());
  env.push_back("PATH=" + bin.path());
  morvek::testing::ChildProcess morvek({morvek::testing::morvek_binary()}, env);
  ASSERT_EQ(morvek.read_stdout(19), "Listening on :4568\n");
  ASSERT_TRUE(morvek::testing::wait_for_port(kMorvekPort));

  const std::string same_site = "Sec-Fetch-Site: same-origin\r\n";
  const auto models =
      request(kMorvekPort, "GET", "/api/llm/models?host=" + ollama.base_url(), same_site);
  EXPECT_EQ(models.status, 200);
  EXPECT_NE(models.body.find("<option value=\"mistral:7b\">"), std::string::npos) << models.body;

  const auto selected =
      request(kMorvekPort, "GET", "/api/llm/select?host=" + ollama.base_url() + "&model=llama3:8b",
              same_site);
  EXPECT_EQ(selected.status, 303);
  const auto answer =
      request(kMorvekPort, "POST", "/api/llm/query",
              same_site + "Content-Type: application/x-www-form-urlencoded\r\n", "prompt=hi");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Hello, world"), std::string::npos) << answer.body;

  ASSERT_EQ(ollama.request_count(), 2U);
  EXPECT_EQ(ollama.requests()[0].target, "/api/tags");
  EXPECT_EQ(ollama.requests()[1].target, "/api/generate");
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
