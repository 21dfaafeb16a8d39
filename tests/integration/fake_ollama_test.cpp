#include "fake_ollama/fake_ollama.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/json.hpp>

#include "support/gate.hpp"
#include "support/loopback_client.hpp"
#include "support/wait.hpp"

namespace {

namespace asio = boost::asio;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::Generation;
using morvek::testing::LoopbackClient;
using morvek::testing::Reply;
using namespace std::chrono_literals;

// Everything until the fake closes the connection, which it must do in order, not by a reset.
std::string read_to_orderly_close(LoopbackClient& client) {
  // The reading has to come first, as end() reports how it finished. A connection shut down in
  // order gives eof, while a reset gives another error and fails the check.
  std::string out = client.read_to_end();
  EXPECT_EQ(client.end(), asio::error::eof) << client.end().message();
  return out;
}

struct RawResponse {
  int status = 0;
  std::string reason;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::vector<std::string> chunks;  // as framed on the wire, when chunked
  bool complete = false;            // the body's end was framed, not cut short
};

// Takes one response off the front of data.
RawResponse take_response(std::string& data) {
  // What follows the response stays in data, so calling this again takes the next one from the
  // same connection. Without a complete head it reports a failure, returns status 0 and leaves
  // data as it was.
  RawResponse r;
  const std::size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ADD_FAILURE() << "no complete head in: " << data;
    return r;
  }
  // Keeps the CRLF of the last header line but not the empty line after it. Every line then ends
  // the same way, and the loop below can drop size + 2 characters each time until nothing is left.
  std::string_view head = std::string_view(data).substr(0, head_end + 2);
  const std::string_view line = head.substr(0, head.find("\r\n"));
  head.remove_prefix(line.size() + 2);
  // Fixed offsets: in "HTTP/1.1 200 OK" the version and its space fill 0 to 8, the status 9 to 11,
  // and the reason starts at 13.
  EXPECT_EQ(line.substr(0, 9), "HTTP/1.1 ");
  r.status = std::stoi(std::string(line.substr(9, 3)));
  r.reason = std::string(line.substr(13));
  while (!head.empty()) {
    const std::string_view field = head.substr(0, head.find("\r\n"));
    head.remove_prefix(field.size() + 2);
    std::string name(field.substr(0, field.find(':')));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The value starts two past the colon, so a single space is expected there. A name that comes
    // twice keeps its last value.
    r.headers[name] = std::string(field.substr(field.find(':') + 2));
  }
  std::string rest = data.substr(head_end + 4);
  // operator[] gives an empty string for a missing header, but also adds the name to the map, so a
  // later contains() would find it.
  if (r.headers["transfer-encoding"] == "chunked") {
    for (;;) {
      const std::size_t eol = rest.find("\r\n");
      if (eol == std::string::npos) break;
      // Sizes are hexadecimal. For "5\r\nfirst\r\n", eol is 1 and the size 5, so 1 + 2 + 5 + 2 =
      // 10 bytes are needed and then removed.
      const std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
      if (size == 0) {
        // The closing chunk is "0" and two CRLFs, with no trailer fields between them. Only this
        // sets complete for a chunked body.
        r.complete = rest.compare(eol, 4, "\r\n\r\n") == 0;
        rest.erase(0, eol + 4);
        break;
      }
      // The data ended inside a chunk: the part that came is left out of the body, and complete
      // stays false.
      if (rest.size() < eol + 2 + size + 2) break;
      r.chunks.push_back(rest.substr(eol + 2, size));
      r.body += r.chunks.back();
      EXPECT_EQ(rest.substr(eol + 2 + size, 2), "\r\n");
      rest.erase(0, eol + 2 + size + 2);
    }
  } else {
    // A response that is not chunked must state its length, even for an empty body, since stoul
    // throws on an empty string.
    const std::size_t length = std::stoul(r.headers["content-length"]);
    r.body = rest.substr(0, length);
    // A body cut short is still returned as far as it came, but marked incomplete. The erase below
    // is capped for the same case.
    r.complete = rest.size() >= length;
    rest.erase(0, std::min(length, rest.size()));
  }
  data = rest;
  return r;
}

// "Connection: close" is needed: it makes the fake end the connection, which is what the reader
// waits for.
std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

std::string post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

RawResponse round_trip(const FakeOllama& fake, std::string_view request) {
  LoopbackClient client(fake.port());
  client.send(request);
  std::string data = read_to_orderly_close(client);
  RawResponse r = take_response(data);
  // Anything left over means that the fake sent more than its own framing announced.
  EXPECT_EQ(data, "") << "bytes after the response";
  return r;
}

class FakeOllamaTest : public ::testing::Test {
 protected:
  FakeOllama fake_;
};

TEST_F(FakeOllamaTest, TagsListsTheModelsInOrder) {
  fake_.set_models({"qwen2.5-coder:1.5b", "llama3:8b", "mistral:7b"});
  // The query must not matter for choosing the route.
  const RawResponse r = round_trip(fake_, get("/api/tags?x=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=utf-8");

  const boost::json::value v = boost::json::parse(r.body);
  const boost::json::array& models = v.at("models").as_array();
  ASSERT_EQ(models.size(), 3u);
  std::vector<std::string> names, model_fields;
  std::vector<std::size_t> digest_sizes;
  for (const boost::json::value& model : models) {
    names.emplace_back(model.at("name").as_string());
    model_fields.emplace_back(model.at("model").as_string());
    digest_sizes.push_back(model.at("digest").as_string().size());
  }
  const std::vector<std::string> want = {"qwen2.5-coder:1.5b", "llama3:8b", "mistral:7b"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(model_fields, want);
  EXPECT_EQ(digest_sizes, (std::vector<std::size_t>{64, 64, 64}));
  // Each model needs a digest of its own; a constant of the right length would pass the size check
  // above.
  EXPECT_NE(models[0].at("digest"), models[1].at("digest"));
}

struct RouteCase {
  std::string name, request;
  int status;
  std::string reason, body, location;  // location: "" when none is expected
  friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class FakeOllamaRouteTest : public FakeOllamaTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(FakeOllamaRouteTest, AnswersWhatOllamaAnswers) {
  const RouteCase& c = GetParam();
  const RawResponse r = round_trip(fake_, c.request);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.reason, c.reason);
  EXPECT_EQ(r.body, c.body);
  if (!c.location.empty()) {
    EXPECT_EQ(r.headers.at("location"), c.location);
  } else {
    EXPECT_FALSE(r.headers.contains("location"));
  }
  // A request that ends in an error or a redirect is recorded like any other, and a redirect is
  // not followed here, so the count is 1 for every row.
  EXPECT_EQ(fake_.request_count(), 1u);
}

// The clean-up of slashes stops at the "?": "/api//tags?x=//y" becomes "/api/tags?x=//y". It also
// comes before the method and the body matter, so the POST is redirected and not answered. "///"
// shrinks to "/", not to nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeOllamaRouteTest,
    testing::Values(RouteCase{"UnknownApiPath", get("/api/nothing"), 404, "Not Found",
                              "404 page not found"},
                    RouteCase{"Root", get("/"), 404, "Not Found", "404 page not found"},
                    RouteCase{"GenerateByGet", get("/api/generate"), 405, "Method Not Allowed",
                              "405 method not allowed"},
                    // Doubled slashes are redirected to the clean path.
                    RouteCase{"DoubledSlashInGenerate", post("//api/generate", "{}"), 301,
                              "Moved Permanently", "", "/api/generate"},
                    RouteCase{"DoubledSlashKeepsQuery", get("/api//tags?x=//y"), 301,
                              "Moved Permanently", "", "/api/tags?x=//y"},
                    RouteCase{"SlashesOnly", get("///"), 301, "Moved Permanently", "", "/"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FakeOllamaTest, AScriptedReplyForTheExactPathComesBeforeTheRedirect) {
  Reply scripted;
  scripted.chunks = {Chunk{"mine"}};
  // "//x" would otherwise be redirected to "/x". An exact match in the script is looked up first,
  // so tests can script such paths themselves.
  fake_.set_reply("//x", scripted);
  EXPECT_EQ(round_trip(fake_, get("//x")).body, "mine");
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(FakeOllamaTest, ScriptedReplyCanCarryALocation) {
  fake_.set_reply("/old", Reply{.status = 308, .location = "http://elsewhere/new"});
  const RawResponse r = round_trip(fake_, get("/old"));
  EXPECT_EQ(r.status, 308);
  EXPECT_EQ(r.headers.at("location"), "http://elsewhere/new");
}

TEST_F(FakeOllamaTest, GenerateStreamsOneChunkPerLineAndRecordsTheRequest) {
  // Three pieces give four lines, the last being the final object. The empty piece still gets a
  // line of its own, and the second has a quote and a newline that JSON must escape.
  fake_.set_generation({"Hi", " \"there\"\n", ""}, 7, 2);
  const std::string body = R"({"model":"mistral:7b","prompt":"Say hi","stream":true})";
  const RawResponse r = round_trip(fake_, post("/api/generate", body));

  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "application/x-ndjson");
  EXPECT_TRUE(r.complete);
  const std::vector<std::string> want = {
      FakeOllama::piece_line("mistral:7b", "Hi"),
      FakeOllama::piece_line("mistral:7b", " \"there\"\n"),
      FakeOllama::piece_line("mistral:7b", ""),
      FakeOllama::final_line("mistral:7b", 7, 2),
  };
  EXPECT_EQ(r.chunks, want);
  // Each line is one compact object, the piece escaped inside it.
  const boost::json::value second = boost::json::parse(want[1]);
  // The first newline is also the last character, so the one inside the piece was escaped and did
  // not split the line in two.
  EXPECT_EQ(want[1].find('\n'), want[1].size() - 1);
  EXPECT_EQ(second.at("response").as_string(), " \"there\"\n");
  EXPECT_EQ(second.at("done").as_bool(), false);
  const boost::json::value last = boost::json::parse(want[3]);
  EXPECT_EQ(last.at("done").as_bool(), true);
  EXPECT_EQ(last.at("prompt_eval_count").as_int64(), 7);
  EXPECT_EQ(last.at("eval_count").as_int64(), 2);

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/generate");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(FakeOllamaTest, ReadsTheBodyAfterAnsweringExpectContinue) {
  const std::string body = R"({"model":"llama3:8b","prompt":"p"})";
  LoopbackClient client(fake_.port());
  client.send(
      "POST /api/generate HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  // The body is held back until the interim answer has arrived. A fake that waited for the body
  // first would leave both sides waiting. The exact comparison also shows that nothing else came
  // before it.
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send(body);
  std::string data = read_to_orderly_close(client);
  const RawResponse r = take_response(data);
  EXPECT_EQ(r.status, 200);
  // Without a scripted generation the counts are 3 and 3, and the model is the one named in the
  // request's body.
  EXPECT_EQ(r.chunks.back(), FakeOllama::final_line("llama3:8b", 3, 3));
  EXPECT_EQ(fake_.requests().at(0).body, body);
}

TEST_F(FakeOllamaTest, AnswersSeveralRequestsOnOneConnection) {
  fake_.set_models({"a"});
  LoopbackClient client(fake_.port());
  // Sent together, so the second request arrives in the same read as the first.
  client.send("GET /api/tags HTTP/1.1\r\nHost: x\r\n\r\n" +
              post("/api/generate", R"({"model":"a"})"));
  std::string data = read_to_orderly_close(client);
  // The first request does not ask to close, so the connection stays open for the second, which
  // does. The responses must be taken in the order the requests were sent.
  const RawResponse tags = take_response(data);
  const RawResponse gen = take_response(data);
  EXPECT_EQ(tags.body, FakeOllama::tags_body({"a"}));
  EXPECT_TRUE(gen.complete);
  EXPECT_EQ(gen.chunks.back(), FakeOllama::final_line("a", 3, 3));
  EXPECT_EQ(data, "");
  EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(FakeOllamaTest, ScriptedReplyArrivesChunkByChunk) {
  Reply reply;
  reply.status = 503;
  reply.reason = "Busy Right Now";
  reply.content_type = "text/plain";
  // Bytes that look like chunk framing must pass through untouched.
  reply.chunks = {{"{\"mod", 0ms}, {"", 20ms}, {"el\":\r\n0\r\n\r\n", 5ms}, {"\"x\"}\n", 0ms}};
  fake_.set_reply("/api/tags", reply);

  const RawResponse r = round_trip(fake_, get("/api/tags?verbose=1"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.reason, "Busy Right Now");
  EXPECT_EQ(r.headers.at("content-type"), "text/plain");
  // The empty chunk is missing on purpose. On the wire a chunk of size 0 means the end of the
  // body, so an empty one may add its delay but must not be written. The chunk that looks like
  // framing is 11 bytes long and comes back whole, because the parser goes by sizes.
  EXPECT_EQ(r.chunks, (std::vector<std::string>{"{\"mod", "el\":\r\n0\r\n\r\n", "\"x\"}\n"}));
  EXPECT_TRUE(r.complete);

  // With no reason given, the standard phrase for the status is used, here the one for 500.
  reply.reason = "";
  reply.status = 500;
  fake_.set_reply("/other", reply);
  EXPECT_EQ(round_trip(fake_, get("/other")).reason, "Internal Server Error");

  // Removing the script brings the built-in route back.
  fake_.clear_reply("/api/tags");
  EXPECT_EQ(round_trip(fake_, get("/api/tags")).status, 200);
}

TEST_F(FakeOllamaTest, CloseMidReplyEndsWithoutTheTerminator) {
  Reply reply;
  reply.chunks = {{FakeOllama::piece_line("m", "half"), 0ms}};
  reply.close_mid_reply = true;
  fake_.set_reply("/api/generate", reply);

  const RawResponse r = round_trip(fake_, post("/api/generate", "{}"));
  EXPECT_EQ(r.status, 200);
  // The chunk itself arrives whole; what is missing is the closing chunk. round_trip also checks
  // that the connection ends in order, so the client learns of the cut from the framing alone.
  EXPECT_EQ(r.body, FakeOllama::piece_line("m", "half"));
  EXPECT_FALSE(r.complete);
}

// Sends the request and reads up to `held_after`; checks that nothing more comes while the
// reply waits at the gate, then opens it. The whole response.
RawResponse through_gate(const FakeOllama& fake, const Gate& gate, std::string_view request,
                         std::string_view held_after) {
  LoopbackClient client(fake.port());
  client.send(request);
  std::string data = client.read_until(held_after);
  // The reply must have arrived at the gate before the socket is checked. Looking earlier would
  // prove little, as later bytes might simply not have been sent yet.
  EXPECT_TRUE(gate.wait_reached(1));
  EXPECT_EQ(client.pending(), 0u) << "bytes sent past a closed gate";
  EXPECT_FALSE(gate.is_open());
  gate.open();
  // The parser needs the response from its first byte, so the part read before the gate is kept
  // and the rest added to it.
  data += read_to_orderly_close(client);
  RawResponse r = take_response(data);
  EXPECT_EQ(data, "") << "bytes after the response";
  return r;
}

TEST_F(FakeOllamaTest, GateHoldsTheRestOfAReplyUntilOpened) {
  const Gate chunk_gate;
  Reply reply;
  // A gate holds back the chunk it is given with: "first" goes out, "second" and all behind it
  // wait.
  reply.chunks = {{"first"}, {"second", 0ms, chunk_gate}, {"third"}};
  fake_.set_reply("/api/tags", reply);
  const RawResponse scripted = through_gate(fake_, chunk_gate, get("/api/tags"), "first\r\n");
  EXPECT_EQ(scripted.chunks, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(scripted.complete);

  // A generation holds its final object.
  const Gate final_gate;
  // A generator is used because the generation carries a gate. Its piece is sent at once and the
  // line with the counts waits.
  fake_.set_generator([&](const std::string&, const std::string&) {
    return Generation{.pieces = {"a"}, .prompt_eval_count = 1, .eval_count = 2, .gate = final_gate};
  });
  const RawResponse generated =
      through_gate(fake_, final_gate, post("/api/generate", R"({"model":"m"})"),
                   FakeOllama::piece_line("m", "a") + "\r\n");
  EXPECT_EQ(generated.chunks, (std::vector<std::string>{FakeOllama::piece_line("m", "a"),
                                                        FakeOllama::final_line("m", 1, 2)}));
  EXPECT_TRUE(generated.complete);

  // Open for good: the next reply passes without waiting.
  EXPECT_EQ(round_trip(fake_, get("/api/tags")).body, "firstsecondthird");
  // Arrivals add up over the gate's life: one from the held reply and one from the reply that just
  // passed through the open gate.
  EXPECT_TRUE(chunk_gate.wait_reached(2));
}

// Whether the work ends within the tests' patience; it is waited for either way.
bool ends_in_time(const std::function<void()>& work) {
  // launch::async makes the work start at once on another thread; a deferred task would never
  // become ready here. The future's destructor blocks until the work is done, so references
  // captured by the work stay valid even when the answer is false.
  auto ended = std::async(std::launch::async, work);
  return ended.wait_for(morvek::testing::kPatience) == std::future_status::ready;
}

TEST(FakeOllamaLifetime, NeverAnswerSendsNothingAndDestructionIsPrompt) {
  auto fake = std::make_unique<FakeOllama>();
  Reply reply;
  reply.never_answer = true;
  fake->set_reply("/api/generate", reply);
  LoopbackClient client(fake->port());
  client.send(post("/api/generate", R"({"model":"m"})"));
  // The request must have been received before the fake is destroyed, otherwise the test would not
  // cover a reply that is being held.
  ASSERT_TRUE(fake->wait_for_requests(1, morvek::testing::kPatience));
  EXPECT_EQ(fake->requests().at(0).body, R"({"model":"m"})");

  // The reply would wait for ever: destruction that waited for it would not end.
  EXPECT_TRUE(ends_in_time([&] { fake.reset(); }));
  // Everything the fake ever sent is here now that it is gone: nothing.
  EXPECT_EQ(read_to_orderly_close(client), "");
}

struct WaitCase {
  std::string name;
  Chunk wait;  // the chunk the reply waits before
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class FakeOllamaWaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(FakeOllamaWaitTest, DestructionInterruptsTheWait) {
  auto fake = std::make_unique<FakeOllama>();
  Reply reply;
  reply.chunks = {{"first", 0ms}, GetParam().wait};
  fake->set_reply("/api/tags", reply);
  LoopbackClient client(fake->port());
  client.send(get("/api/tags"));
  // Once "first" has arrived, the wait before the second chunk is all that is left of the reply,
  // so the destruction below meets it there.
  EXPECT_EQ(client.read_until("first\r\n").substr(0, 15), "HTTP/1.1 200 OK");

  EXPECT_TRUE(ends_in_time([&] { fake.reset(); }));
  // The chunk behind the wait must not slip out during destruction, and the connection must still
  // be closed in order.
  EXPECT_EQ(read_to_orderly_close(client), "");
}

// Neither wait ends by itself in the test's time: one is an hour long, the other stands at a gate
// that nobody else holds and so nobody opens. The fake's destruction has to end both.
INSTANTIATE_TEST_SUITE_P(Table, FakeOllamaWaitTest,
                         testing::Values(WaitCase{"Delay", Chunk{"never", std::chrono::hours(1)}},
                                         WaitCase{"ClosedGate", Chunk{"never", 0ms, Gate()}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
