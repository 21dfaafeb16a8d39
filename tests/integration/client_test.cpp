/*
 * Checks what the HTTP client's perform() delivers and how it words its failures, over real
 * loopback connections. Most tests build a request with get(), pass it to run() and read the Seen
 * that comes back: the callbacks' events in order, the joined body and the result. FakeOllama
 * gives well-formed answers whose chunks can be held at gates, while ScriptedServer sends raw
 * bytes and can cut the connection anywhere. One rule runs through the tests: a failure before the
 * head is complete makes the result itself an error, and a later one leaves a result that keeps
 * the head and has body_error set.
 */
#include "http_client/client.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "fake_ollama/fake_ollama.hpp"
#include "support/gate.hpp"
#include "support/scripted_server.hpp"
#include "support/test_server.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using morvek::http_client::ClientRequest;
using morvek::http_client::ClientResult;
using morvek::http_client::ResponseHead;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::Reply;
using morvek::testing::ScriptedServer;
using namespace std::chrono_literals;

// What one exchange delivered through the callbacks.
struct Seen {
  std::vector<std::string> events;  // "head <status text>" and each body piece
  // The same pieces joined, for tests where it does not matter how the body was cut up on its way.
  std::string body;
  morvek::base::Result<ClientResult> result = tl::unexpected(morvek::base::Error("not run"));
};

// after_piece, when given, runs after each body piece is recorded.
Seen run(const ClientRequest& request, bool want_body = true,
         const std::function<void()>& after_piece = nullptr) {
  Seen seen;
  seen.result = morvek::http_client::perform(
      request,
      [&](const ResponseHead& head) {
        seen.events.push_back("head " + head.status_text);
        // False refuses the body: the transfer ends after the head and no piece is delivered.
        return want_body;
      },
      [&](std::string_view piece) {
        // Builds a string from the view, so the record does not depend on the client's memory once
        // the callback has returned.
        seen.events.emplace_back(piece);
        seen.body.append(piece);
        // Comes after the recording, so a gate opened here releases the next chunk only when this
        // piece is already in events.
        if (after_piece) after_piece();
        return true;
      });
  return seen;
}

Reply body_reply(std::vector<Chunk> chunks) {
  Reply reply;
  reply.chunks = std::move(chunks);
  return reply;
}

// Leaves the method and the limits at their defaults, and a test then changes what it needs. The
// default method is GET, as the error texts below show.
ClientRequest get(std::string url) {
  ClientRequest request;
  request.url = std::move(url);
  return request;
}

struct StatusCase {
  std::string name;
  std::string answer;  // raw bytes after the request head
  int status;
  std::string status_text, body;
  // gtest prints a parameter through this function; without it a failing case would be shown as
  // raw bytes.
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};
class StatusLineTest : public testing::TestWithParam<StatusCase> {};

// The answer is sent byte for byte as the case gives it, so the status line can take forms that a
// well-behaved server would not send.
TEST_P(StatusLineTest, StatusTextIsTakenFromTheFinalStatusLine) {
  const StatusCase& c = GetParam();
  ScriptedServer server([&](tcp::socket& s) {
    // The request is read before the answer goes out: closing a socket that has unread bytes can
    // send a reset, which may cost the client the answer.
    ScriptedServer::read_head(s);
    ScriptedServer::send(s, c.answer);
  });
  const Seen seen = run(get(server.url("/api/tags")));
  ASSERT_TRUE(seen.result) << seen.result.error().text();
  EXPECT_EQ(seen.result->head.status, c.status);
  EXPECT_EQ(seen.result->head.status_text, c.status_text);
  EXPECT_EQ(seen.body, c.body);
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events.front(), "head " + c.status_text);  // once, before the body
  EXPECT_FALSE(seen.result->body_error);
}

// The status text is the code and the reason as sent, so "HTTP/1.1 503" gives just "503". In
// AfterInterim the 100 head is passed over and the first event is "head 201 Created".
// Http10UntilClose has no Content-Length, so there the close is the proper end of the body and
// must not set body_error.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLineTest,
    testing::Values(
        StatusCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 404,
                   "404 Not Found", "no"},
        StatusCase{"OwnReason", "HTTP/1.1 200 Fine Thanks\r\nContent-Length: 2\r\n\r\nok", 200,
                   "200 Fine Thanks", "ok"},
        StatusCase{"NoReason", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", 503, "503", ""},
        StatusCase{
            "AfterInterim",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201,
            "201 Created", "x"},
        StatusCase{"EmptyBodyStillHasHead", "HTTP/1.1 204 No Content\r\n\r\n", 204,
                   "204 No Content", ""},
        StatusCase{"Http10UntilClose", "HTTP/1.0 200 OK\r\n\r\nuntil close", 200, "200 OK",
                   "until close"}),
    [](const auto& info) { return info.param.name; });

TEST(ClientTest, BodyArrivesPieceByPiece) {
  FakeOllama fake;
  // Each piece leaves the fake only once the one before it has been handed over.
  const Gate second, third;
  fake.set_reply(
      "/x", body_reply({Chunk{"first"}, Chunk{"second", 0ms, second}, Chunk{"third", 0ms, third}}));
  // These are copies of the gates given to the chunks. The test rests on copies sharing one state:
  // opening one here lets the fake go on.
  std::vector<Gate> next = {second, third};
  std::size_t opened = 0;
  const Seen seen = run(get(fake.base_url() + "/x"), true, [&] {
    // "first" opens the second chunk's gate and "second" the third's. "third" calls back too, with
    // opened at 2 and no gate left, hence the bounds check.
    if (opened < next.size()) next[opened++].open();
  });
  ASSERT_TRUE(seen.result) << seen.result.error().text();
  // The exact list can be expected only because of the gates: chunks sent without a pause could
  // reach the client joined in one piece.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"head 200 OK", "first", "second", "third"}));
}

TEST(ClientTest, StoppingIsNotAnError) {
  FakeOllama fake;
  // "b" waits at a gate nobody opens: only "a" can arrive.
  fake.set_reply("/x", body_reply({Chunk{"a"}, Chunk{"b", 0ms, Gate()}}));

  // The head refused: no body piece at all.
  const Seen unread = run(get(fake.base_url() + "/x"), /*want_body=*/false);
  ASSERT_TRUE(unread.result) << unread.result.error().text();
  // The list holds the head alone, although "a" was free to be sent: the refusal takes effect
  // before any piece is handed over.
  EXPECT_EQ(unread.events, std::vector<std::string>{"head 200 OK"});

  // The body refused after its first piece.
  std::vector<std::string> pieces;
  // The head callback is optional: with nullptr the head is accepted and the body follows.
  const auto stopped = morvek::http_client::perform(get(fake.base_url() + "/x"), nullptr,
                                                    [&](std::string_view piece) {
                                                      pieces.emplace_back(piece);
                                                      // False ends the transfer here as well, and the
                                                      // result is still a value. A client that went on
                                                      // reading would wait for "b" at the closed gate.
                                                      return false;
                                                    });
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(pieces, std::vector<std::string>{"a"});
}

TEST(ClientTest, SendsOnlyTheHeadersItNeeds) {
  FakeOllama fake;
  ClientRequest post = get(fake.base_url() + "/api/generate?x=1");
  post.method = "POST";
  post.content_type = "application/json";
  post.body = std::string(5000, 'b');  // above curl's threshold for Expect: 100-continue
  ASSERT_TRUE(run(post).result);
  ASSERT_TRUE(run(get(fake.base_url() + "/api/tags")).result);

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/generate?x=1");
  EXPECT_EQ(requests[0].body, post.body);
  using Headers = std::map<std::string, std::string>;
  const std::string host = fmt::format("127.0.0.1:{}", fake.port());
  // The whole map is compared, so one header too many, such as the Accept that curl adds by
  // itself, fails the test just as a missing one does.
  EXPECT_EQ(
      requests[0].headers,
      (Headers{{"host", host}, {"content-type", "application/json"}, {"content-length", "5000"}}));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/api/tags");
  // This GET follows a POST, so the lone host header also shows that no content type or length is
  // carried over from the request before.
  EXPECT_EQ(requests[1].headers, (Headers{{"host", host}}));
}

TEST(ClientTest, PathIsSentAsJoined) {
  FakeOllama fake;
  fake.set_reply("//api/../api/tags", body_reply({}));  // not sent on to the clean path
  // curl by itself removes dot segments from a path, which would change the target before it is
  // sent.
  ASSERT_TRUE(run(get(fake.base_url() + "//api/../api/tags")).result);
  // Exactly one request: a redirect to a tidied path would have made a second.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "//api/../api/tags");
}

TEST(ClientTest, FollowsRedirectsWithinTheServerToTheFinalAnswer) {
  FakeOllama fake;
  fake.set_reply("/old/api/tags", Reply{.status = 307, .location = "/api/tags"});
  const Seen seen = run(get(fake.base_url() + "/old/api/tags"));
  ASSERT_TRUE(seen.result) << seen.result.error().text();
  // The head reported is that of the last answer, not of the 307 that led to it.
  EXPECT_EQ(seen.result->head.status_text, "200 OK");
  EXPECT_EQ(seen.body, FakeOllama::tags_body({"llama3:8b", "mistral:7b"}));
  // One request for the old path and one for the place it points to.
  EXPECT_EQ(fake.request_count(), 2u);
}

// Wine hands a reset to the reader as an orderly end (Windows itself reports WSAECONNRESET),
// so the reset's own wording cannot be seen there.
constexpr const char* kWineReset = "Wine reports a reset as a close";
// The ntdll of Wine exports wine_get_version and that of Windows does not, so finding the symbol
// tells them apart. In builds for other systems the answer is simply false.
bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

struct FailureCase {
  std::string name;
  // Runs on the server's side of the connection. In NoAnswerTest it is the whole exchange, so it
  // must read the request itself; in BodyCutTest the request has been read and part of the body
  // sent, so it only ends the connection.
  std::function<void(tcp::socket&)> script;
  std::string what;  // after "GET <url>: "
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};
class NoAnswerTest : public testing::TestWithParam<FailureCase> {};

TEST_P(NoAnswerTest, SaysWhatHappenedAndWhere) {
  // The skip goes by the case's name, so renaming "Reset" in the table would switch it off.
  if (GetParam().name == "Reset" && under_wine()) GTEST_SKIP() << kWineReset;
  ScriptedServer server(GetParam().script);
  const Seen seen = run(get(server.url("/api/tags")));
  ASSERT_FALSE(seen.result);
  EXPECT_EQ(seen.result.error().text(), "GET " + server.url("/api/tags") + ": " + GetParam().what);
  // The head callback must wait for a complete head: in ClosedInsideHead the status line arrives
  // whole, and still there is no event.
  EXPECT_TRUE(seen.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, NoAnswerTest,
                         testing::Values(FailureCase{"Reset",
                                                     [](tcp::socket& s) {
                                                       ScriptedServer::read_head(s);
                                                       ScriptedServer::reset(s);
                                                     },
                                                     "connection reset"},
                                         FailureCase{"ClosedWithoutAnswer",
                                                     [](tcp::socket& s) {
                                                       // With the request read, the close is an orderly
                                                       // end. Unread bytes could turn it into a reset, and
                                                       // this case would then get the wording of the one
                                                       // above.
                                                       ScriptedServer::read_head(s);
                                                       s.close();
                                                     },
                                                     "connection closed without an answer"},
                                         FailureCase{"ClosedInsideHead",
                                                     [](tcp::socket& s) {
                                                       ScriptedServer::read_head(s);
                                                       ScriptedServer::send(
                                                           s, "HTTP/1.1 200 OK\r\nContent-Le");
                                                       s.close();
                                                     },
                                                     "connection closed inside the answer's head"},
                                         FailureCase{"NotHttp",
                                                     [](tcp::socket& s) {
                                                       ScriptedServer::read_head(s);
                                                       // A whole line is sent before the close, so the
                                                       // message has to come from what the line says and
                                                       // not from the connection ending.
                                                       ScriptedServer::send(
                                                           s, "SSH-2.0-OpenSSH_9.2\r\n");
                                                       s.close();
                                                     },
                                                     "not an HTTP answer"}),
                         [](const auto& info) { return info.param.name; });

class BodyCutTest : public testing::TestWithParam<FailureCase> {};

TEST_P(BodyCutTest, KeepsTheHeadAndSaysHowItEnded) {
  if (GetParam().name == "Reset" && under_wine()) GTEST_SKIP() << kWineReset;
  std::atomic<bool> sent{false};
  std::promise<void> delivered;
  const std::shared_future<void> piece_delivered = delivered.get_future().share();
  // Declared after the future that its script waits on, so it is destroyed before it.
  ScriptedServer server([&](tcp::socket& s) {
    ScriptedServer::read_head(s);
    // Promises 100 bytes and sends 4, so with 96 still due any end of the connection comes too
    // early.
    ScriptedServer::send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    // Wait until the client has the piece, so the reset cannot overtake it.
    EXPECT_EQ(piece_delivered.wait_for(morvek::testing::kPatience), std::future_status::ready);
    GetParam().script(s);
  });
  Seen seen;
  seen.result =
      morvek::http_client::perform(get(server.url("/g")), nullptr, [&](std::string_view piece) {
        seen.body.append(piece);
        // Setting a promise twice throws, and the four bytes may come in more than one piece, so
        // only the first piece sets it.
        if (!sent.exchange(true)) delivered.set_value();
        return true;
      });
  ASSERT_TRUE(seen.result) << seen.result.error().text();
  EXPECT_EQ(seen.result->head.status_text, "200 OK");
  EXPECT_EQ(seen.body, "part");
  ASSERT_TRUE(seen.result->body_error);
  EXPECT_EQ(seen.result->body_error->text(), "GET " + server.url("/g") + ": " + GetParam().what);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BodyCutTest,
    testing::Values(FailureCase{"Closed", [](tcp::socket& s) { s.close(); },
                                "connection closed before the end of the body"},
                    FailureCase{"Reset", [](tcp::socket& s) { ScriptedServer::reset(s); },
                                "connection reset"}),
    [](const auto& info) { return info.param.name; });

TEST(ClientTest, ConnectionRefused) {
  const std::string url =
      fmt::format("http://127.0.0.1:{}/api/generate", morvek::testing::closed_port());
  ClientRequest post = get(url);
  // Changes the method so that the text expected below begins with "POST": the message names the
  // request's own method.
  post.method = "POST";
  const Seen seen = run(post);
  ASSERT_FALSE(seen.result);
  EXPECT_EQ(seen.result.error().text(), "POST " + url + ": connection refused");
}

TEST(ClientTest, UrlWithoutSchemeIsRefusedNotGuessed) {
  FakeOllama fake;  // would answer if the address were guessed as http
  const std::string url = fmt::format("127.0.0.1:{}/api/tags", fake.port());
  const Seen seen = run(get(url));
  ASSERT_FALSE(seen.result);
  EXPECT_EQ(seen.result.error().text(),
            "GET " + url + ": the URL does not begin with http:// or https://");
  // Zero requests: the refusal comes before anything is sent.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(ClientTest, TimeLimits) {
  FakeOllama fake;
  Reply silence;
  silence.never_answer = true;
  fake.set_reply("/silent", silence);
  ClientRequest silent = get(fake.base_url() + "/silent");
  // Bounds the whole exchange, and the message gives it in seconds: 200 ms becomes "0.2 s".
  silent.limits.total_ms = 200;
  const Seen total = run(silent);
  ASSERT_FALSE(total.result);
  EXPECT_EQ(total.result.error().text(), "GET " + silent.url + ": timed out after 0.2 s");

  // A server that stops sending mid-body (the rest waits at a gate nobody opens): the head is
  // kept, the body breaks.
  fake.set_reply("/drip", body_reply({Chunk{"a"}, Chunk{"b", 0ms, Gate()}}));
  ClientRequest drip = get(fake.base_url() + "/drip");
  // This limit is in seconds where the others are in milliseconds, so 1 makes the test last about
  // a second. It measures silence and not length: "a" arrives, then nothing follows.
  drip.limits.idle_s = 1;
  const Seen idle = run(drip);
  ASSERT_TRUE(idle.result) << idle.result.error().text();
  EXPECT_EQ(idle.body, "a");
  ASSERT_TRUE(idle.result->body_error);
  EXPECT_EQ(idle.result->body_error->text(), "GET " + drip.url + ": no data received for 1 s");
}

// A loopback listener that takes no connection: its accept queue is full, so
// the kernel drops each new handshake and a connect waits until its limit.
class FullBacklog {
 public:
  // Port 0 lets the system choose a free port, and false leaves address reuse off. This
  // constructor already listens with Asio's default queue, so the listen(0) that follows is what
  // shrinks it.
  FullBacklog() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0), false) {
    acceptor_.listen(0);  // room for one connection, never accepted
    // Succeeds although nobody accepts, because the kernel completes the handshake itself. It
    // takes up the only place, so the connect of the client under test is left waiting.
    filler_.connect(acceptor_.local_endpoint());
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", acceptor_.local_endpoint().port(), path);
  }

 private:
  // Declared first because the acceptor and the socket are built on it and must be destroyed
  // before it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket filler_{io_};
};

struct TimeoutCase {
  std::string name;
  // A 0 does not run out at once: in the table it leaves the other limit, 200 ms, as the one
  // reported.
  long connect_ms, total_ms;
  std::string what;  // after "GET <url>: "
  friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};
class ConnectTimeoutTest : public testing::TestWithParam<TimeoutCase> {};

// No connection is ever made here, so each case ends in an error with no head, and only the
// wording tells which limit was at work.
TEST_P(ConnectTimeoutTest, NamesTheLimitThatRanOut) {
  const TimeoutCase& c = GetParam();
  const FullBacklog server;
  ClientRequest request = get(server.url("/api/tags"));
  request.limits.connect_ms = c.connect_ms;
  request.limits.total_ms = c.total_ms;
  const Seen seen = run(request);
  ASSERT_FALSE(seen.result);
  EXPECT_EQ(seen.result.error().text(), "GET " + request.url + ": " + c.what);
}

// With both limits set, the shorter decides. 200 against 60,000 gives "connect timed out"; 60,000
// against 200 gives "timed out", with "while connecting" added because the whole limit ran out
// before there was a connection.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectTimeoutTest,
    testing::Values(
        TimeoutCase{"ConnectLimitAlone", 200, 0, "connect timed out after 0.2 s"},
        TimeoutCase{"ConnectLimitShorter", 200, 60'000, "connect timed out after 0.2 s"},
        TimeoutCase{"WholeLimitShorter", 60'000, 200, "timed out after 0.2 s while connecting"},
        TimeoutCase{"WholeLimitAlone", 0, 200, "timed out after 0.2 s while connecting"}),
    [](const auto& info) { return info.param.name; });

TEST(ClientTest, SilentServerOnAReusedConnectionIsNotAConnectTimeout) {
  FakeOllama fake;
  Reply silence;
  silence.never_answer = true;
  fake.set_reply("/silent", silence);
  ASSERT_TRUE(run(get(fake.base_url() + "/api/tags")).result);  // leaves a connection open
  ClientRequest silent = get(fake.base_url() + "/silent");
  // The same pair of limits as WholeLimitShorter above, but over the connection left open by the
  // first request. Nothing is being connected, so the message must not end in "while connecting".
  silent.limits = {.connect_ms = 60'000, .total_ms = 200};
  const Seen seen = run(silent);
  ASSERT_FALSE(seen.result);
  EXPECT_EQ(seen.result.error().text(), "GET " + silent.url + ": timed out after 0.2 s");
}

TEST(ClientTest, ThrowingCallbackEndsTheBodyWithAnError) {
  FakeOllama fake;
  // "b" never leaves its gate, so the calls below can return promptly only if the exception itself
  // ends the transfer.
  fake.set_reply("/x", body_reply({Chunk{"a"}, Chunk{"b", 0ms, Gate()}}));
  const std::string url = fake.base_url() + "/x";
  const std::string why = "GET " + url + ": the answer could not be taken in: ";

  // An exception must not travel up through curl's C code, so perform() has to catch it and hand
  // it back as body_error. The head had already arrived and is kept, and the exception's own text
  // closes the message.
  const auto in_head = morvek::http_client::perform(
      get(url), [](const ResponseHead&) -> bool { throw std::runtime_error("head refused"); },
      nullptr);
  ASSERT_TRUE(in_head) << in_head.error().text();
  EXPECT_EQ(in_head->head.status_text, "200 OK");
  ASSERT_TRUE(in_head->body_error);
  EXPECT_EQ(in_head->body_error->text(), why + "head refused");

  // An int has no what() to quote, so a fixed wording stands in for the text.
  const auto in_body =
      morvek::http_client::perform(get(url), nullptr, [](std::string_view) -> bool { throw 42; });
  ASSERT_TRUE(in_body) << in_body.error().text();
  ASSERT_TRUE(in_body->body_error);
  EXPECT_EQ(in_body->body_error->text(), why + "unknown exception");
}

TEST(ClientTest, ConnectionsAreReusedAcrossRequests) {
  ScriptedServer server([](tcp::socket& s) {
    // The three requests, then the connection ends: no wait for a fourth.
    for (int i = 0; i < 3 && ScriptedServer::read_head(s); ++i) {
      // Content-Length tells the client where the body ends without a close, which is what lets
      // the connection serve the next request.
      ScriptedServer::send(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  for (int i = 0; i < 3; ++i) {
    const Seen seen = run(get(server.url("/api/tags")));
    ASSERT_TRUE(seen.result) << seen.result.error().text();
    EXPECT_EQ(seen.body, "ok");
  }
  // Three answers over one accepted connection; a client that connected afresh each time would
  // make this 3.
  EXPECT_EQ(server.accepted(), 1);
}

}  // namespace
