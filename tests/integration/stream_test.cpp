/*
 * Checks how OllamaClient::Stream turns a reply body into callback calls and a result, against a
 * fake server in the same process. A test scripts the fake first, points a client at it, and lets
 * stream record the calls and the result in an Outcome to compare. Two tables cover reply bodies
 * and error statuses; the other tests cover cuts at arbitrary bytes, a broken connection, a
 * throwing callback, the bytes of the request, the fallback to the active endpoint, and concurrent
 * use.
 */
#include "llm/stream.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::llm::OllamaClient;
using morvek::llm::OllamaGenerateResponse;
using morvek::llm::StreamEnding;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Generation;
using morvek::testing::Reply;
using Calls = std::vector<std::string>;

// What Stream handed to its callback, one entry a call: the piece, or
// "[final p/e]" for the final record with its two counts; and how it ended.
struct Outcome {
  Calls calls;
  // Filled only when Stream returned an error instead of an ending.
  std::optional<std::string> error;
  std::string ending;  // "final", "ended early: <cause>", "unreadable: <cause>"; "" after an error
  // Lets a test compare calls, error and ending in one assertion.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  // GoogleTest finds this by argument-dependent lookup and uses it in failure messages; the error
  // is shown in place of the ending when there is one.
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << testing::PrintToString(o.calls) << " " << o.error.value_or(o.ending);
  }
};

// The cause is appended for every kind of ending, so an unexpected cause on a final one reads
// "final: ..." and fails a comparison with plain "final".
std::string ending_text(const morvek::llm::StreamEnd& end) {
  const std::string cause = end.cause ? ": " + end.cause->text() : "";
  switch (end.ending) {
    case StreamEnding::kFinal:
      return "final" + cause;
    case StreamEnding::kEndedEarly:
      return "ended early" + cause;
    case StreamEnding::kUnreadable:
      return "unreadable" + cause;
  }
  return "?";
}

// Runs one stream to its end and records it. The client is taken by reference because Stream fills
// in its empty Host and Model, which some tests check afterwards.
Outcome stream(OllamaClient& client, std::string_view prompt = "hi") {
  Outcome out;
  const auto end =
      client.Stream(prompt, [&](std::string_view chunk, const OllamaGenerateResponse* meta) {
        // A null meta marks a piece of text; the final record comes with its counts.
        if (meta == nullptr) {
          // Copied into a string of its own, so the record does not depend on the view after the
          // callback returns.
          out.calls.emplace_back(chunk);
        } else {
          // Text on the final object is expected as a call of its own before this one. If it came
          // along with the counts, the entry would read "[final 1/2] with text" and no expected
          // list would match.
          out.calls.push_back(fmt::format("[final {}/{}]{}", meta->PromptEvalCount, meta->EvalCount,
                                          chunk.empty() ? "" : " with text"));
        }
      });
  if (end) {
    out.ending = ending_text(*end);
  } else {
    out.error = end.error().text();
  }
  return out;
}

// Builds a reply whose strings each become one chunk, so a test decides where the body is cut. An
// empty list gives a reply without chunks.
Reply body_of(std::vector<std::string> pieces, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.content_type = "application/x-ndjson";
  for (std::string& piece : pieces) reply.chunks.push_back(Chunk{std::move(piece)});
  return reply;
}

std::string piece(const std::string& text) { return FakeOllama::piece_line("m", text); }
// A non-empty text puts a last piece on the final object itself, which the tests expect to see as
// a separate call.
std::string final_line(std::int64_t prompt, std::int64_t eval, const std::string& text = "") {
  return FakeOllama::final_line("m", prompt, eval, text);
}

// Each test starts from the built-in endpoint and leaves it so.
class StreamTest : public testing::Test {
 protected:
  // Host and Model are both given, so no active endpoint is needed. The address is that of the
  // fake passed in, which has to outlive the streams.
  OllamaClient client_for(const FakeOllama& fake) { return OllamaClient{fake.base_url(), "m"}; }
  // GoogleTest constructs the fixture anew for each test, so scripted replies and request counts
  // do not leak from one to the next.
  FakeOllama fake_;
};

// One row of the body table: what the fake sends, and the calls and the end that must follow.
struct BodyCase {
  std::string name;
  std::vector<std::string> body;  // one network piece each
  Calls want;
  // One column serves both results, because an Outcome has either an error or an ending.
  std::string end;  // the ending, or "error: <text>"
  // Failure messages then show the row's name rather than its raw bytes.
  friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};
class StreamBodyTest : public StreamTest, public testing::WithParamInterface<BodyCase> {};

// An error gets the prefix "error: " so that it cannot pass for an ending with the same words.
TEST_P(StreamBodyTest, CallsFollowTheObjects) {
  fake_.set_reply("/api/generate", body_of(GetParam().body));
  OllamaClient client = client_for(fake_);
  const Outcome got = stream(client);
  EXPECT_EQ(got.calls, GetParam().want);
  EXPECT_EQ(got.error ? "error: " + *got.error : got.ending, GetParam().end);
}

// The cause when the body finishes normally but has no final object. It names no URL, unlike the
// cause of a broken connection tested further down.
const std::string kNoFinal = "ended early: the body ended before the final object";
// The first word comes from ending_text, the rest from the cause, hence the repetition.
std::string unreadable(const std::string& why) {
  return "unreadable: unreadable data in the stream: " + why;
}

// The rows pin these rules. An empty piece makes no call, and nothing after the final object is
// read, not even malformed data. An unreadable value makes no call of its own, so "x" beside a
// "done" of "yes" is not delivered, while earlier calls stand. Nulls read as absent, a null
// between objects is skipped, and 2^63 is one too many for a count. Only a non-empty text under
// "error" is a server error. The row names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamBodyTest,
    testing::Values(
        BodyCase{"PiecesThenFinal",
                 {piece("Hel"), piece(""), piece("lo"), final_line(5, 2)},
                 {"Hel", "lo", "[final 5/2]"},
                 "final"},
        BodyCase{"FinalWithText",
                 {piece("a"), final_line(1, 2, "end")},
                 {"a", "end", "[final 1/2]"},
                 "final"},
        BodyCase{"EndsWithoutFinal", {piece("a"), piece("b")}, {"a", "b"}, kNoFinal},
        BodyCase{"EmptyBody", {}, {}, kNoFinal},
        BodyCase{"NoListedKeys", {R"({"foo":1,"bar":{"response":"x"}})"}, {}, kNoFinal},
        BodyCase{"MalformedAfterPiece",
                 {piece("a"), "{oops}\n", piece("b")},
                 {"a"},
                 unreadable("syntax error")},
        BodyCase{"ObjectsAfterFinalUnread",
                 {final_line(1, 1), piece("late"), "{bad"},
                 {"[final 1/1]"},
                 "final"},
        BodyCase{"NoSeparatorOrAnyWhitespace",
                 {R"({"response":"a"}{"response":"b"} )"
                  "\t\r\n"
                  R"({"response":"c","done":true})"},
                 {"a", "b", "c", "[final 0/0]"},
                 "final"},
        BodyCase{"NullsReadAsEmpty",
                 {R"({"response":null,"done":null,"eval_count":null,"model":null})", "null\n",
                  piece("a"), R"({"done":true,"prompt_eval_count":null,"eval_count":4})"},
                 {"a", "[final 0/4]"},
                 "final"},
        BodyCase{"NothingCarriesOver",
                 {R"({"response":"a","prompt_eval_count":7,"eval_count":8})", R"({"done":true})"},
                 {"a", "[final 0/0]"},
                 "final"},
        BodyCase{"ResponseOfAnotherType",
                 {piece("a"), R"({"response":5})", piece("b")},
                 {"a"},
                 unreadable(R"("response" is not a text)")},
        BodyCase{"DoneAsTextMakesValueUnreadable",
                 {R"({"response":"x","done":"yes"})"},
                 {},
                 unreadable(R"("done" is not true or false)")},
        BodyCase{"CountAsFraction",
                 {R"({"done":true,"eval_count":2.0})"},
                 {},
                 unreadable(R"("eval_count" is not a count)")},
        BodyCase{"CountBeyondInt64",
                 {R"({"done":true,"prompt_eval_count":9223372036854775808})"},
                 {},
                 unreadable(R"("prompt_eval_count" is not a count)")},
        BodyCase{
            "LargestCounts",
            {R"({"done":true,"prompt_eval_count":-9223372036854775808,"eval_count":9223372036854775807})"},
            {"[final -9223372036854775808/9223372036854775807]"},
            "final"},
        // Cut inside a text of the wrong type: the fault in it decides, as when it comes whole.
        BodyCase{"FaultInsideTextOfWrongType",
                 {R"({"done":"ye)", "s\x01\"}"},
                 {},
                 unreadable("syntax error")},
        BodyCase{"TopLevelArrayStops",
                 {"[1]\n", piece("a")},
                 {},
                 unreadable("a value of the stream is not an object")},
        BodyCase{"HtmlPageOfAProxy",
                 {"<!DOCTYPE html><html><body>Gateway login</body></html>"},
                 {},
                 unreadable("syntax error")},
        BodyCase{"PartialObjectAtEndDropped", {piece("a"), R"({"response":"b")"}, {"a"}, kNoFinal},
        BodyCase{"InvalidUtf8Repaired",
                 {"{\"response\":\"a\xff"
                  "b\"}"},
                 {"a\ufffd"
                  "b"},
                 kNoFinal},
        BodyCase{"InvalidUtf8RepairedInTheUsualShape",
                 {"{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"a\xff"
                  "b\",\"done\":false}\n"},
                 {"a\ufffd"
                  "b"},
                 kNoFinal},
        // Off the usual shape by a blank, by an escape or by its last value: read all the same.
        BodyCase{"NearlyTheUsualShape",
                 {R"({"model":"m","created_at":"t","response":"a","done": false})",
                  R"({"model":"m","created_at":"t","response":"\"b\"","done":false})",
                  R"({"model":"m","created_at":"t","response":"c","done":true})"},
                 {"a", "\"b\"", "c", "[final 0/0]"},
                 "final"},
        BodyCase{"ServerErrorMidStream",
                 {piece("a"), R"({"error":"model runner crashed"})", piece("b")},
                 {"a"},
                 "error: Ollama вернула ошибку: model runner crashed"},
        BodyCase{
            "ErrorOfOtherTypeIgnored", {R"({"error":{"code":1},"response":"a"})"}, {"a"}, kNoFinal},
        BodyCase{"RepeatedKeyKeepsLast", {R"({"response":"a","response":"b"})"}, {"b"}, kNoFinal},
        BodyCase{"EmptyErrorIgnored",
                 {R"({"error":"","response":"a","done":true})"},
                 {"a", "[final 0/0]"},
                 "final"}),
    [](const auto& info) { return info.param.name; });

// Holds the places where a cut could hurt: an empty piece, blanks between objects, text outside
// ASCII, a surrogate pair written as two escapes, a final object with text, and an object after
// the final one.
const std::string kSplitBody = piece("Hel") + piece("") + "  " + piece("lö") +
                               R"({"response":"\u00e9\ud83d\ude00","done":false})"
                               "\n" +
                               final_line(5, 2, "!") + piece("after");
// The empty piece, the blanks and "after" leave no entry. The two halves of the surrogate pair
// have to arrive joined, as one character, even when the cut falls between them.
const Calls kSplitCalls = {"Hel", "lö", "é😀", "!", "[final 5/2]"};

// The reply cut into two network pieces at every byte: a table whose rows share nothing, each
// with a fake of its own, so no split reads a reply or a connection an earlier one left.
TEST(StreamSplitTest, ReplySplitAtEveryByteGivesTheSameCalls) {
  // Both ends are included: at 0 and at size() one of the two pieces is empty and the other
  // carries the whole body.
  for (std::size_t at = 0; at <= kSplitBody.size(); ++at) {
    FakeOllama fake;
    fake.set_reply("/api/generate", body_of({kSplitBody.substr(0, at), kSplitBody.substr(at)}));
    OllamaClient client{fake.base_url(), "m"};
    // ASSERT stops at the first bad split instead of reporting one fault at hundreds of positions.
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    ASSERT_EQ(stream(client), (Outcome{kSplitCalls, std::nullopt, "final"})) << "split at " << at;
  }
}

// Goes beyond the single cut above: here a value has to be put together from many arrivals, with a
// boundary inside each escape and keyword.
TEST_F(StreamTest, ReplyWithEveryByteInAPieceOfItsOwnGivesTheSameCalls) {
  std::vector<std::string> bytes;
  for (char c : kSplitBody) bytes.emplace_back(1, c);
  fake_.set_reply("/api/generate", body_of(bytes));
  OllamaClient client = client_for(fake_);
  EXPECT_EQ(stream(client), (Outcome{kSplitCalls, std::nullopt, "final"}));
}

TEST_F(StreamTest, BrokenBodyNamesTheTransportsCause) {
  // The third object is left open, so its "c" must not be delivered when the connection goes.
  Reply cut = body_of({piece("a"), piece("b"), R"({"response":"c)"});
  cut.close_mid_reply = true;
  fake_.set_reply("/api/generate", cut);
  OllamaClient client = client_for(fake_);
  const Outcome closed = stream(client);
  // Pieces delivered before the break stand, and the result is an early ending rather than an
  // error.
  EXPECT_EQ(closed.calls, (Calls{"a", "b"}));
  EXPECT_EQ(closed.ending,
            fmt::format("ended early: POST {}/api/generate: connection closed before "
                        "the end of the body",
                        fake_.base_url()));
}

// An exception from the callback must not leave Stream: it becomes the cause of an early ending,
// with its message kept.
TEST_F(StreamTest, FailingCallbackEndsTheStreamWithoutThrowing) {
  OllamaClient client = client_for(fake_);
  Calls calls;
  const auto end = client.Stream("hi", [&](std::string_view chunk, const OllamaGenerateResponse*) {
    calls.emplace_back(chunk);
    // Thrown after the piece is recorded, so calls holds two entries. The fake's default answer
    // has a third, "world", which must not follow.
    if (calls.size() == 2) throw std::runtime_error("no room for the answer");
  });
  // Has to come before the uses of *end below, which need a value.
  ASSERT_TRUE(end) << end.error().text();
  EXPECT_EQ(calls, (Calls{"Hello", ", "}));
  EXPECT_EQ(ending_text(*end),
            fmt::format("ended early: POST {}/api/generate: the answer could not be taken in: no "
                        "room for the answer",
                        fake_.base_url()));
}

// One row of the status table; the error is the whole text, reason phrase included.
struct StatusCase {
  std::string name;
  Reply reply;
  std::string error;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};
class StreamStatusTest : public StreamTest, public testing::WithParamInterface<StatusCase> {};

// Such a reply must reach the caller as an error alone. Even a well-formed stream makes no calls
// when its status is 201 instead of 200.
TEST_P(StreamStatusTest, ErrorAnswerIsAnErrorWithoutCalls) {
  fake_.set_reply("/api/generate", GetParam().reply);
  OllamaClient client = client_for(fake_);
  const Outcome got = stream(client);
  EXPECT_EQ(got.calls, Calls{});
  EXPECT_EQ(got.error, GetParam().error);
}

// The body adds its message only when it starts with an object whose "error" is a text, even if
// split between pieces or followed by other data. With plain text or an object under "error", the
// status line stands alone.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamStatusTest,
    testing::Values(StatusCase{"UnknownModel", body_of({R"({"error":"model 'x' not found"})"}, 404),
                               "Ollama вернула статус 404 Not Found: model 'x' not found"},
                    StatusCase{"MessageSplitAcrossPieces",
                               body_of({R"({"err)", R"(or":"busy"} trailing)"}, 503),
                               "Ollama вернула статус 503 Service Unavailable: busy"},
                    StatusCase{"PlainTextBody", body_of({"Internal Server Error"}, 500),
                               "Ollama вернула статус 500 Internal Server Error"},
                    StatusCase{"ErrorNotText", body_of({R"({"error":{"code":1}})"}, 400),
                               "Ollama вернула статус 400 Bad Request"},
                    StatusCase{"StreamUnderOtherSuccess",
                               body_of({piece("a"), final_line(1, 1)}, 201),
                               "Ollama вернула статус 201 Created"},
                    StatusCase{"OwnReason",
                               [] {
                                 // Built in a lambda because body_of has no parameter for the
                                 // reason. The phrase the server sent must win over the standard
                                 // one for 429, "Too Many Requests".
                                 Reply r = body_of({}, 429);
                                 r.reason = "Slow Down";
                                 return r;
                               }(),
                               "Ollama вернула статус 429 Slow Down"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StreamTest, SendsExactlyTheRequest) {
  OllamaClient client{fake_.base_url(), "llama3:8b"};
  const std::string prompt = "a<b> & \"c\"\n\u2028\xff";
  const Outcome got = stream(client, prompt);
  EXPECT_EQ(got.calls, (Calls{"Hello", ", ", "world", "[final 3/3]"}));  // the fake's default
  // Checked before the first request is indexed; it also shows that one stream sends one request.
  ASSERT_EQ(fake_.request_count(), 1u);
  const auto request = fake_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/generate");
  // Within the raw string the backslashes are literal characters of the JSON; only the separate
  // "\n" is a real line feed, ending the body.
  EXPECT_EQ(
      request.body,
      R"({"model":"llama3:8b","prompt":"a\u003cb\u003e \u0026 \"c\"\n\u2028\ufffd","stream":true})"
      "\n");
  // The whole map is compared, so an additional header fails the test as much as an absent one.
  EXPECT_EQ(request.headers, (std::map<std::string, std::string>{
                                 {"host", fmt::format("127.0.0.1:{}", fake_.port())},
                                 {"content-type", "application/json"},
                                 {"content-length", std::to_string(request.body.size())}}));
}

// Host and Model fall back separately. Each case has a client of its own, because Stream writes
// the values it filled in back into the client, and they would no longer be empty for the next
// case.
TEST_F(StreamTest, EmptyFieldsComeFromTheActiveEndpoint) {
  FakeOllama other;
  morvek::llm::ActiveEndpoint active;
  active.store(fake_.base_url(), "active-model");

  OllamaClient both{.active = &active};
  EXPECT_EQ(stream(both).error, std::nullopt);
  EXPECT_EQ(both.Host, fake_.base_url());
  EXPECT_EQ(both.Model, "active-model");

  // Only Model is empty, so the request must go to the other fake under the active model's name.
  OllamaClient own_host{other.base_url(), "", &active};
  EXPECT_EQ(stream(own_host).error, std::nullopt);
  EXPECT_EQ(own_host.Host, other.base_url());
  EXPECT_EQ(own_host.Model, "active-model");

  // Host is not compared here; the count of two requests at fake_ below shows where this one went.
  OllamaClient own_model{"", "mine", &active};
  EXPECT_EQ(stream(own_model).error, std::nullopt);
  EXPECT_EQ(own_model.Model, "mine");

  // Cuts the body before its first comma, which leaves the opening brace and the model. This works
  // because "model" comes first and the names used here contain no comma.
  const auto model_sent = [](const FakeOllama& f, std::size_t i) {
    const std::string body = f.requests().at(i).body;
    return body.substr(0, body.find(','));
  };
  // The clients both and own_model reached this fake, in that order, and own_host reached the
  // other.
  ASSERT_EQ(fake_.request_count(), 2u);
  EXPECT_EQ(model_sent(fake_, 0), R"({"model":"active-model")");
  EXPECT_EQ(model_sent(fake_, 1), R"({"model":"mine")");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(model_sent(other, 0), R"({"model":"active-model")");
}

// When no reply arrives at all, the result is an error that begins with the host, not an ending.
TEST_F(StreamTest, RequestFailuresNameTheHost) {
  const std::uint16_t closed = morvek::testing::closed_port();
  OllamaClient refused{fmt::format("http://127.0.0.1:{}", closed), "m"};
  const Outcome a = stream(refused);
  EXPECT_EQ(a.calls, Calls{});
  EXPECT_EQ(a.error, fmt::format("ошибка запроса к {0}: POST {0}/api/generate: connection refused",
                                 refused.Host));

  // The port belongs to the running fake, so the absent scheme is the only reason to fail.
  OllamaClient bare{fmt::format("127.0.0.1:{}", fake_.port()), "m"};
  const Outcome b = stream(bare);
  EXPECT_EQ(b.calls, Calls{});
  EXPECT_EQ(b.error, fmt::format("ошибка запроса к {0}: POST {0}/api/generate: the URL does not "
                                 "begin with http:// or https://",
                                 bare.Host));
  // The URL was rejected before anything was sent.
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(StreamTest, ManyStreamsAtOnce) {
  // The answer repeats the model and the prompt, so a reply that reached the wrong stream would
  // show in the comparison. The generator is set before the threads start.
  fake_.set_generator([](const std::string& model, const std::string& prompt) {
    Generation g;
    g.pieces = {model, ":", prompt};
    g.prompt_eval_count = static_cast<std::int64_t>(prompt.size());
    g.eval_count = 3;
    return g;
  });
  // Half the threads take the active endpoint, so its lock is exercised too.
  morvek::llm::ActiveEndpoint active;
  active.store(fake_.base_url(), "shared");
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  // Sized before the threads start. Each thread appends only to the inner vector at its own index,
  // so no lock is needed.
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // A new client each round: Stream fills in Host and Model, so a reused one would consult
        // the active endpoint only the first time.
        OllamaClient client{.active = &active};
        // Even threads replace the whole client, the pointer to the active endpoint included.
        if (t % 2 == 0) client = OllamaClient{fake_.base_url(), fmt::format("m{}", t)};
        outcomes[t].push_back(stream(client, fmt::format("p{}-{}", t, r)));
      }
    });
  }
  // The outcomes may be read only after every thread has ended.
  for (auto& thread : threads) thread.join();
  std::vector<std::vector<Outcome>> want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const std::string model = t % 2 == 0 ? fmt::format("m{}", t) : "shared";
    for (int r = 0; r < kRounds; ++r) {
      const std::string prompt = fmt::format("p{}-{}", t, r);
      // For t = 2 and r = 5 the calls are "m2", ":", "p2-5" and "[final 4/3]", the 4 being the
      // length of the prompt.
      want[t].push_back(Outcome{
          {model, ":", prompt, fmt::format("[final {}/3]", prompt.size())}, std::nullopt, "final"});
    }
  }
  EXPECT_EQ(outcomes, want);
  // 8 threads of 10 rounds make 80 requests: none was lost and none was sent twice.
  EXPECT_EQ(fake_.request_count(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
