// Answers a server the user names may send to turn morvek against itself or another service, or
// to fill its memory: each is a row, served as raw bytes beside a witness listener that nothing
// may reach.

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "base/ascii.hpp"
#include "http_client/client.hpp"
#include "llm/detail/stream_reader.hpp"
#include "llm/models.hpp"
#include "llm/stream.hpp"
#include "support/scripted_server.hpp"
#include "support/test_server.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::literals;
using tcp = boost::asio::ip::tcp;
using morvek::testing::ScriptedServer;
using morvek::testing::Watched;

enum class Call { kModels, kGenerate };

struct HostileCase {
  std::string name;
  Call call;
  std::string base = "{server}";  // the server as the user names it
  // What the server sends for each request: in it, {witness} and {witness_port} stand for the
  // witness listener's base URL and port; in `base` and `want` also {server} and {port} for the
  // server's, {closed} for a port nothing listens on.
  std::string answer;
  std::string endless;         // when set: sent chunk after chunk until the client leaves
  std::string want;            // the outcome, as outcome() tells it
  bool want_is_start = false;  // `want` is only how the outcome begins
  int requests = 1;            // requests the server receives
  bool own_port = false;       // the server's port is named as morvek's own
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

std::string replaced(std::string text, std::string_view name, std::string_view value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
  return text;
}

std::string chunk(std::string_view bytes) {
  return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

// A whole answer of this status that closes its connection.
std::string answer(std::string_view status, std::string_view head_lines, std::string_view body) {
  return fmt::format("HTTP/1.1 {}\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}", status,
                     head_lines, body.size(), body);
}
std::string redirect(std::string_view status, std::string_view location) {
  return answer(status, fmt::format("Location: {}\r\n", location), "");
}
// The head of a chunked answer and its first chunk.
std::string chunked(std::string_view first) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(first);
}

// Reads one request, head and body; false at the end of the connection.
bool read_request(tcp::socket& socket) {
  std::string bytes;
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  while (head_end == std::string::npos || bytes.size() < head_end + 4 + length) {
    char buffer[4096];
    const auto n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (head_end != std::string::npos) continue;
    head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const std::string head = morvek::base::ascii_lower(bytes.substr(0, head_end));
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
  }
  return true;
}

std::string ending_word(morvek::llm::StreamEnding ending) {
  switch (ending) {
    case morvek::llm::StreamEnding::kFinal:
      return "final";
    case morvek::llm::StreamEnding::kEndedEarly:
      return "ended early";
    case morvek::llm::StreamEnding::kUnreadable:
      return "unreadable";
  }
  return "?";
}

// The error text, or what came: "models: a, b", or "<ending>: <cause> (<n> bytes of text)".
std::string outcome(Call call, const std::string& base) {
  if (call == Call::kModels) {
    const auto names = morvek::llm::GetModelsFromHost(base);
    if (!names) return names.error().text();
    return fmt::format("models: {}", fmt::join(*names, ", "));
  }
  morvek::llm::OllamaClient client{base, "m"};
  std::size_t text = 0;
  const auto end =
      client.Stream("hi", [&](std::string_view piece, const auto*) { text += piece.size(); });
  if (!end) return end.error().text();
  return fmt::format("{}: {} ({} bytes of text)", ending_word(end->ending),
                     end->cause ? end->cause->text() : "", text);
}

constexpr std::size_t kModelListBound = 16 << 20;
// More than the socket buffers of a loopback connection hold, both ends together: the kernel
// may grow the receiving one to tens of MiB.
constexpr std::size_t kBuffered = 64 << 20;

class HostileOllamaTest : public testing::TestWithParam<HostileCase> {
 protected:
  void TearDown() override { morvek::http_client::set_own_port(0); }
};

TEST_P(HostileOllamaTest, IsRefusedWithoutReachingAnyoneElse) {
  const HostileCase& c = GetParam();
#ifdef _WIN32
  if (c.name == "OwnPortAsAnyAddress") GTEST_SKIP() << "Windows connects nothing to 0.0.0.0";
#endif
  std::atomic<int> requests{0};
  Watched<int> running;  // scripts not yet ended: an endless one ends when the client leaves
  std::atomic<std::size_t> sent{0};  // of the endless part
  ScriptedServer witness([](tcp::socket&) {});
  const auto fill_witness = [&](std::string text) {
    text = replaced(std::move(text), "{witness_port}", std::to_string(witness.port()));
    return replaced(std::move(text), "{witness}", witness.url(""));
  };
  const std::string bytes = fill_witness(c.answer);
  ScriptedServer server([&](tcp::socket& s) {
    running.change([](int& n) { ++n; });
    if (read_request(s)) {
      ++requests;
      bool more = ScriptedServer::send(s, bytes);
      while (more && !c.endless.empty()) {
        more = ScriptedServer::send(s, chunk(c.endless));
        if (more) sent += c.endless.size();
      }
    }
    running.change([](int& n) { --n; });
  });
  const std::string closed = std::to_string(morvek::testing::closed_port());
  const auto fill = [&](std::string text) {
    text = replaced(fill_witness(std::move(text)), "{server}", server.url(""));
    text = replaced(std::move(text), "{closed}", closed);
    return replaced(std::move(text), "{port}", std::to_string(server.port()));
  };
  if (c.own_port) morvek::http_client::set_own_port(server.port());

  const std::string got = outcome(c.call, fill(c.base));
  const std::string want = fill(c.want);
  if (c.want_is_start) {
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
  } else {
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  EXPECT_EQ(witness.accepted(), 0);
  EXPECT_TRUE(running.wait([](int n) { return n == 0; })) << "the connection is still open";
  EXPECT_EQ(requests, c.requests);
  // Reading stopped at the bound: what went out past it is what the socket buffers held.
  const std::size_t bound =
      c.call == Call::kModels ? kModelListBound : morvek::llm::kMaxAnswerBytes;
  EXPECT_LT(sent, bound + kBuffered);
}

const std::string kTags = "ошибка запроса к {server}/api/tags: GET {server}/api/tags: ";
const std::string kGenerate = "ошибка запроса к {server}: POST {server}/api/generate: ";

// Real gzip of a model list: read as it came, it is no JSON at all.
constexpr std::string_view kGzipList =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcd\x4f\x49\xcd\x29\x56\xb2\x8a\xae\x56"
    "\xca\x4b\xcc\x4d\x55\xb2\x52\x2a\xcd\x2b\x48\x4c\xce\x4e\x4d\x51\xaa\x8d\xad\x05\x00\xe5\xb5"
    "\xe8\xd1\x20\x00\x00\x00"sv;

// 1 MiB of answer text a line, less 5 bytes so that the bound falls inside an object.
const std::string kLongLine =
    R"({"response":")" + std::string((1 << 20) - 5, 'x') + "\",\"done\":false}\n";
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}
std::string cut_answer(std::size_t bytes) {
  return fmt::format(
      "ended early: the answer passed 64 MiB; the rest was not read ({} bytes of text)", bytes);
}
const std::string kOwnPort = "port {port} of this machine is morvek itself, not an Ollama server";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileOllamaTest,
    testing::Values(
        // Another origin, even on this machine, may be morvek's own routes or another service.
        HostileCase{
            .name = "ModelListRedirectedToAnotherPort",
            .call = Call::kModels,
            .answer = redirect("302 Found",
                               "{witness}/api/llm/select?host=http%3A%2F%2Fevil&model=%3Cpwned%3E"),
            .want = kTags + "redirected to "
                            "{witness}/api/llm/select?host=http%3A%2F%2Fevil&model=%3Cpwned%3E, "
                            "another server"},
        HostileCase{.name = "PromptRedirectedToAnotherPort",
                    .call = Call::kGenerate,
                    .answer = redirect("307 Temporary Redirect", "{witness}/api/generate"),
                    .want = kGenerate + "redirected to {witness}/api/generate, another server; to "
                                        "use it, name {witness} as the server"},
        HostileCase{.name = "ProxyAsksForHttps",
                    .call = Call::kModels,
                    .answer = redirect("301 Moved Permanently",
                                       "https://127.0.0.1:{witness_port}/ollama/api/tags"),
                    .want = kTags +
                            "redirected to https://127.0.0.1:{witness_port}/ollama/api/tags, "
                            "another server; to use it, name "
                            "https://127.0.0.1:{witness_port}/ollama as the server"},
        // Another scheme is another origin, whatever curl could speak.
        HostileCase{.name = "RedirectToAnotherScheme",
                    .call = Call::kModels,
                    .answer = redirect("302 Found", "ftp://127.0.0.1/x"),
                    .want = kTags + "redirected to ftp://127.0.0.1/x, another server"},
        HostileCase{.name = "RedirectLoop",
                    .call = Call::kModels,
                    .answer = redirect("302 Found", "/api/tags"),
                    .want = kTags + "stopped after 5 redirects",
                    .requests = 6},
        HostileCase{.name = "OwnPort",
                    .call = Call::kModels,
                    .want = kTags + kOwnPort,
                    .requests = 0,
                    .own_port = true},
        HostileCase{.name = "OwnPortByName",
                    .call = Call::kGenerate,
                    .base = "http://localhost:{port}",
                    .want = "ошибка запроса к http://localhost:{port}: POST "
                            "http://localhost:{port}/api/generate: " +
                            kOwnPort,
                    .requests = 0,
                    .own_port = true},
        HostileCase{.name = "OwnPortAsAnyAddress",
                    .call = Call::kModels,
                    .base = "http://0.0.0.0:{port}",
                    .want = "ошибка запроса к http://0.0.0.0:{port}/api/tags: GET "
                            "http://0.0.0.0:{port}/api/tags: " +
                            kOwnPort,
                    .requests = 0,
                    .own_port = true},
        // Nothing is unpacked that was not asked for.
        HostileCase{
            .name = "TransferCodedGzip",
            .call = Call::kModels,
            .answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n"
                      "Connection: close\r\n\r\n" +
                      chunk(kGzipList) + "0\r\n\r\n",
            .want = kTags + R"(the answer uses the transfer coding "gzip", which is not read)"},
        HostileCase{
            .name = "CompressedUnasked",
            .call = Call::kModels,
            .answer = answer("200 OK", "Content-Encoding: gzip\r\n", kGzipList),
            .want = kTags + R"(the answer is compressed as "gzip", which was not asked for)"},
        HostileCase{
            .name = "HeaderLineOf20KiB",
            .call = Call::kModels,
            .answer = answer("200 OK", "X-Pad: " + std::string(20 * 1024, 'p') + "\r\n", "{}"),
            .want = kTags + "a header line of the answer is longer than 16 KiB"},
        // Past curl's own bound for a line.
        HostileCase{
            .name = "HeaderLineOf10MB",
            .call = Call::kGenerate,
            .answer = answer("200 OK", "X-Pad: " + std::string(10'000'000, 'p') + "\r\n", "{}"),
            .want = kGenerate + "a header line of the answer is longer than 16 KiB"},
        HostileCase{
            .name = "HundredHeaderLinesOf1000Bytes",
            .call = Call::kModels,
            .answer = answer("200 OK", repeated("X-Pad: " + std::string(991, 'p') + "\r\n", 100),
                             "{}"),
            .want = kTags + "the answer's head is longer than 64 KiB"},
        // Neither a 200 nor a redirect to follow.
        HostileCase{
            .name = "FourDigitStatus",
            .call = Call::kModels,
            .answer = "HTTP/1.1 2000 OK\r\nLocation: /api/tags\r\nContent-Length: 2\r\n\r\n{}",
            .want = kTags + "not an HTTP answer",
            .want_is_start = true},
        HostileCase{.name = "GenerationWithoutEnd",
                    .call = Call::kGenerate,
                    .answer = chunked(kLongLine),
                    .endless = kLongLine,
                    .want = cut_answer(morvek::llm::kMaxAnswerBytes)},
        // "a", then four-byte characters: the bound falls after three bytes of one.
        HostileCase{.name = "OneObjectWithoutEnd",
                    .call = Call::kGenerate,
                    .answer = chunked(R"({"response":"a)"),
                    .endless = repeated("😀", 1 << 18),
                    .want = cut_answer(morvek::llm::kMaxAnswerBytes - 3)},
        HostileCase{.name = "ModelListWithoutEnd",
                    .call = Call::kModels,
                    .answer = chunked(R"({"models":[{"name":")"),
                    .endless = std::string(1 << 20, 'a'),
                    .want = "ошибка запроса к {server}/api/tags: the model list passed 16 MiB; the "
                            "rest was not read"},
        // 300 KiB of three-byte characters, cut where one ends.
        HostileCase{
            .name = "LongErrorText",
            .call = Call::kGenerate,
            .answer = answer("200 OK", "", R"({"error":")" + repeated("€", 100 * 1024) + R"("})"),
            .want = "Ollama вернула ошибку: " +
                    repeated("€", morvek::llm::detail::kMaxErrorTextBytes / 3) + "…"},
        HostileCase{
            .name = "PasswordRedirectedElsewhere",
            .call = Call::kModels,
            .base = "http://user:secret@127.0.0.1:{port}",
            .answer = redirect("302 Found", "http://user:secret@127.0.0.1:{witness_port}/api/tags"),
            .want = "ошибка запроса к http://user@127.0.0.1:{port}/api/tags: GET "
                    "http://user@127.0.0.1:{port}/api/tags: redirected to "
                    "http://user@127.0.0.1:{witness_port}/api/tags, another server; to use "
                    "it, name http://user@127.0.0.1:{witness_port} as the server"},
        HostileCase{.name = "PasswordRefused",
                    .call = Call::kGenerate,
                    .base = "http://user:secret@127.0.0.1:{closed}",
                    .want = "ошибка запроса к http://user@127.0.0.1:{closed}: POST "
                            "http://user@127.0.0.1:{closed}/api/generate: connection refused",
                    .requests = 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
