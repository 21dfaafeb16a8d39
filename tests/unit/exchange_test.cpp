#include "http/detail/exchange.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/detail/answer.hpp"
#include "http/detail/request_parser.hpp"
#include "http/testing/replay.hpp"
#include "http/testing/test_clock.hpp"
#include "support/parser_trace.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using morvek::http::Dispatch;
using morvek::http::Pace;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::Route;
using morvek::http::detail::Exchange;
using morvek::http::detail::ReadInto;
using morvek::http::detail::refusal_status;
using morvek::http::detail::refusal_text;
using morvek::http::detail::Step;
using morvek::http::detail::TimeLimits;
using morvek::testing::Client;
using morvek::testing::Replay;
using morvek::testing::TestClock;
using namespace std::chrono_literals;
using R = morvek::http::detail::Refusal;

// ---- The answer's head against the bytes Beast's own serializer writes for the same message.

using Fields = std::vector<std::pair<std::string, std::string>>;

// Produces the expected head. The order of the calls matters, because the comparison is byte for
// byte: the given fields come first, then what keep_alive() adds, then the length from
// prepare_payload().
std::string beast_head(unsigned version, unsigned status, const Fields& fields,
                       const std::string& body, bool keep_alive) {
  bhttp::response<bhttp::string_body> message;
  message.version(version);
  message.result(status);
  for (const auto& [name, value] : fields) message.insert(name, value);
  message.keep_alive(keep_alive);
  // For a status that may not have a body, prepare_payload() is skipped, since it would add a
  // Content-Length even for an empty one.
  if (morvek::http::detail::may_have_body(static_cast<int>(status))) {
    message.body() = body;
    message.prepare_payload();
  }
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  // Makes the serializer hand out the header separately, so that no body bytes end up in the
  // result.
  serializer.split(true);
  std::string out;
  while (!serializer.is_header_done()) {
    beast::error_code ec;
    std::size_t taken = 0;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
    });
    // Returned as the head, so the comparison fails and shows the reason.
    if (ec) return "serializer failed: " + ec.message();
    // Moves the serializer past the copied bytes; without it next() would offer them again and the
    // loop would not end.
    serializer.consume(taken);
  }
  return out;
}

struct HeadCase {
  std::string_view name;
  // In Beast's notation: 11 is HTTP/1.1 and 10 is HTTP/1.0.
  unsigned version;
  unsigned status;
  Fields fields;
  std::string body;
  bool keep_alive;
  friend void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
};
class AnswerHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(AnswerHeadTest, WritesTheBytesBeastsSerializerWrites) {
  const HeadCase& c = GetParam();
  ResponseWriter w;
  w.set_status(static_cast<int>(c.status));
  for (const auto& [name, value] : c.fields) w.set_header(name, value);
  w.write(c.body);
  std::string head;
  morvek::http::detail::append_answer_head(head, w, static_cast<int>(c.version), c.keep_alive, {});
  EXPECT_EQ(head, beast_head(c.version, c.status, c.fields, c.body, c.keep_alive));
}

const Fields kTyped{{"Content-Type", "text/html; charset=utf-8"},
                    {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};

// Keep-alive is the default in HTTP/1.1 but not in 1.0, so the Connection field appears in
// opposite cases: "close" for a closing 1.1 answer, "keep-alive" for a 1.0 answer that keeps the
// connection. The rows with 100, 101, 204 and 304 cover answers that carry no body.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerHeadTest,
    testing::Values(HeadCase{"OkWithBodyKeptAlive", 11, 200, kTyped, "<p>hi</p>", true},
                    HeadCase{"OkWithBodyClosing", 11, 200, kTyped, "<p>hi</p>", false},
                    HeadCase{"OkWithEmptyBody", 11, 200, {}, "", true},
                    HeadCase{"Http10KeptAlive", 10, 200, kTyped, "x", true},
                    HeadCase{"Http10Closing", 10, 404, kTyped, "404 page not found\n", false},
                    HeadCase{"NoContent", 11, 204, kTyped, "", true},
                    HeadCase{"NotModifiedClosing", 11, 304, {{"ETag", "\"abc\""}}, "", false},
                    HeadCase{"SwitchingProtocols", 11, 101, {{"Upgrade", "websocket"}}, "", true},
                    HeadCase{"Continue", 11, 100, {}, "", true},
                    HeadCase{"UnknownHeaderAndEmptyValue",
                             11,
                             303,
                             {{"X-Custom-Thing", ""}, {"Location", "/llm/"}},
                             "<a>",
                             true},
                    HeadCase{"PreconditionFailed", 11, 412, {}, "", true},
                    HeadCase{"ServerError", 11, 503, {}, "503 Service Unavailable", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerHeadTest, AnUnregisteredStatusHasAnEmptyReason) {
  ResponseWriter w;
  w.set_status(299);
  std::string head;
  morvek::http::detail::append_answer_head(head, w, 11, true, {});
  EXPECT_EQ(head, "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n");
}

// ---- Framing: raw requests on one connection, and what the server makes of them.

// Every request answered at once with its method, path, query and host.
const Dispatch& echo() {
  static const Route route{
      [](ResponseWriter& w, const Request& r) {
        w.write(r.method + " " + r.path + "?" + r.raw_query + " @" + r.authority.text());
      },
      Pace::kQuick};
  static const Dispatch dispatch = [](const Request&) -> const Route& { return route; };
  return dispatch;
}

struct FramingCase {
  std::string name;
  std::string bytes;
  std::vector<int> statuses;  // of the answers, in order
  bool closed;                // the server closed the connection (after a refusal, say)
  std::optional<R> refusal;   // why the last request was refused, if it was
  std::string first_body = "";
  friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
};

// Appended to many rows as a second request that shows where the server believes the first one
// ended. Defined above kFramingCases, whose initialiser reads it: objects in one source file are
// initialised in order.
const std::string kGet = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";

// A request with Host and `count` more fields of `size` bytes each.
std::string many_fields(std::size_t count, std::size_t size) {
  // Host is a field too, so the total is count + 1: the row FieldsAtTheLimit passes kMaxFields - 1
  // to reach kMaxFields exactly.
  std::string out = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (std::size_t i = 0; i < count; ++i)
    out += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
  return out + "\r\n";
}

const FramingCase kFramingCases[] = {
    {"Plain", kGet, {200}, false, {}, "GET /next? @h"},
    {"Pipelined", kGet + kGet, {200, 200}, false},
    {"Http10ClosesAfterItsAnswer", "GET / HTTP/1.0\r\n\r\n" + kGet, {200}, true},
    // A request hidden in a body must not be served: a transfer coding not ending in chunked
    // cannot be framed, whatever the order of the lines.
    {"UnknownCodingHidesARequest",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: pigeons\r\n\r\n" + kGet,
     {400},
     true,
     R::kNotChunkedLast},
    {"IdentityThenLength",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\nContent-Length: 4\r\n\r\n"
     "abcd" +
         kGet,
     {400},
     true,
     R::kNotChunkedLast},
    {"LengthThenIdentity",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: identity\r\n\r\n"
     "abcd" +
         kGet,
     {400},
     true,
     R::kNotChunkedLast},
    {"ChunkedThenIdentityWithLength",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: 4"
     "\r\n\r\n1e\r\n" +
         kGet + "\r\n0\r\n\r\n",
     {400},
     true,
     R::kNotChunkedLast},
    {"ChunkedOnTwoLines",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked"
     "\r\n\r\n0\r\n\r\n" +
         kGet,
     {400},
     true,
     R::kChunkedTwice},
    {"ChunkedBesideLength",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
     "0\r\n\r\n" +
         kGet,
     {400},
     true,
     R::kChunkedWithLength},
    {"ChunkedInHttp10",
     "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kGet,
     {400},
     true,
     R::kChunkedInHttp10},
    {"ChunkedBodyThenNext",
     "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
     "5;name=\"a \\\" b\";x=y\r\nhello\r\n0\r\nTrailer: t\r\n\r\n" +
         kGet,
     {200, 200},
     false,
     {},
     "POST /c? @h"},
    // obs-fold: a proxy may read the folded line as a field of its own.
    {"FoldedLine",
     "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n b\r\n\r\n" + kGet,
     {400},
     true,
     R::kFoldedLine},
    {"FoldedLength",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n 5\r\n\r\nhello" + kGet,
     {400},
     true,
     R::kFoldedLine},
    {"BlankBeforeFirstField",
     "GET / HTTP/1.1\r\n Host: h\r\n\r\n" + kGet,
     {400},
     true,
     R::kFoldedLine},
    {"BareLineFeeds", "GET / HTTP/1.1\nHost: h\n\n" + kGet, {400}, true, R::kBareLineEnd},
    {"BareCarriageReturn", "GET / HTTP/1.1\rHost: h\r\n\r\n" + kGet, {400}, true, R::kBareLineEnd},
    // A stray CRLF after a body is ignored before the next request line; many are not.
    {"EmptyLinesBeforeTheRequest", "\r\n\r\n" + kGet, {200}, false},
    {"StrayLineAfterABody",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc\r\n" + kGet,
     {200, 200},
     false},
    {"TooManyEmptyLines", "\r\n\r\n\r\n\r\n\r\n" + kGet, {400}, true, R::kTooManyEmptyLines},
    // The absolute form is accepted; its empty path is "/".
    {"AbsoluteFormWithQueryOnly",
     "GET http://127.0.0.1?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
     {200},
     false,
     {},
     "GET /?x=1 @127.0.0.1"},
    {"AbsoluteFormWithPath",
     "GET http://127.0.0.1:4568/a/b?q HTTP/1.1\r\nHost: h\r\n\r\n",
     {200},
     false,
     {},
     "GET /a/b?q @127.0.0.1:4568"},
    {"RawUtf8InTarget",
     "GET /\xd0\xbc HTTP/1.1\r\nHost: h\r\n\r\n" + kGet,
     {400},
     true,
     R::kBadTargetByte},
    {"DeleteInTarget",
     "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n" + kGet,
     {400},
     true,
     R::kBadTargetByte},
    // A chunk line that does not parse is refused at its end, not waited on.
    {"UnclosedQuoteInChunkExtension",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;a=\"x\r\nhello\r\n",
     {400},
     true,
     R::kBadChunkExtension},
    {"BlankAfterChunkSize",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n",
     {400},
     true,
     R::kBlankEndsChunkLine},
    {"BlankAfterChunkExtension",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5 ;a=b "
     "\r\nhello\r\n0\r\n\r\n",
     {400},
     true,
     R::kBlankEndsChunkLine},
    {"MissingHost",
     "GET / HTTP/1.1\r\n\r\n" + kGet,
     {400},
     true,
     R::kMissingHost,
     "400 Bad Request: missing required Host header"},
    // One host, of the form host[:port], before any route judges it.
    {"TwoHostLines",
     "GET / HTTP/1.1\r\nHost: h\r\nHost: other.example\r\n\r\n" + kGet,
     {400},
     true,
     R::kTwoHosts},
    {"SameHostTwice",
     "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n" + kGet,
     {400},
     true,
     R::kTwoHosts},
    {"EmptyHost", "GET / HTTP/1.1\r\nHost:\r\n\r\n" + kGet, {400}, true, R::kBadHost},
    {"HostWithUser",
     "GET / HTTP/1.1\r\nHost: user@127.0.0.1:4568\r\n\r\n",
     {400},
     true,
     R::kBadHost},
    {"HostWithPath",
     "GET / HTTP/1.1\r\nHost: 127.0.0.1:4568/path\r\n\r\n",
     {400},
     true,
     R::kBadHost},
    {"HostList",
     "GET / HTTP/1.1\r\nHost: 127.0.0.1:4568, other.example\r\n\r\n",
     {400},
     true,
     R::kBadHost},
    {"HostBracketed",
     "GET / HTTP/1.1\r\nHost: [::1]:4568\r\n\r\n",
     {200},
     false,
     {},
     "GET /? @[::1]:4568"},
    {"Http10WithoutHost", "GET /a HTTP/1.0\r\n\r\n", {200}, true, {}, "GET /a? @"},
    // The target's authority is the request's host; the Host line is not.
    {"AbsoluteFormNamesTheHost",
     "GET http://other.example/x HTTP/1.1\r\nHost: 127.0.0.1:4568\r\n\r\n",
     {200},
     false,
     {},
     "GET /x? @other.example"},
    // A fragment is no part of a target, wherever it stands.
    {"FragmentAfterTheAuthority",
     "GET http://127.0.0.1:4568#/api/stats HTTP/1.1\r\nHost: h\r\n\r\n",
     {400},
     true,
     R::kFragment},
    {"FragmentInThePath",
     "GET /api/stats#x HTTP/1.1\r\nHost: h\r\n\r\n",
     {400},
     true,
     R::kFragment},
    {"BadEscapeInThePath",
     "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n" + kGet,
     {400},
     true,
     R::kBadEscape},
    {"AbsoluteFormWithUser",
     "GET http://u@h/ HTTP/1.1\r\nHost: h\r\n\r\n",
     {400},
     true,
     R::kBadAuthority},
    {"AsteriskForOptions", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n" + kGet, {200, 200}, false},
    {"AsteriskForGet", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", {400}, true, R::kAsteriskNotForOptions},
    // A later HTTP/1 is served as HTTP/1.1; another major version not at all.
    {"LaterMinorVersion", "GET / HTTP/1.2\r\nHost: h\r\n\r\n" + kGet, {200, 200}, false},
    {"MajorVersionTwo", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", {505}, true, R::kVersionNotSupported},
    {"NoVersion", "GET /\r\nHost: h\r\n\r\n", {400}, true, R::kBadRequestLine},
    {"TwoSpaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", {400}, true, R::kBadRequestLine},
    {"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", {400}, true, R::kBadFieldName},
    {"NulInValue",
     std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a") + '\0' + "b\r\n\r\n",
     {400},
     true,
     R::kBadFieldValue},
    // A coding the server does not read, before chunked, frames the body soundly: 501.
    {"UnknownCodingBeforeChunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: deflate, chunked\r\n\r\n0\r\n\r\n",
     {501},
     true,
     R::kCodingNotImplemented},
    {"UnknownCodingOnALineBeforeChunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: deflate\r\nTransfer-Encoding: chunked"
     "\r\n\r\n0\r\n\r\n",
     {501},
     true,
     R::kCodingNotImplemented},
    // A Transfer-Encoding line with no coding in it: one reader may frame the body by it, another
    // not.
    {"EmptyTransferEncoding",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n" + kGet,
     {400},
     true,
     R::kEmptyTransferEncoding},
    {"TransferEncodingOfCommas",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: , ,\r\nContent-Length: 0\r\n\r\n" + kGet,
     {400},
     true,
     R::kEmptyTransferEncoding},
    {"EmptyTransferEncodingAfterChunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding:\r\n\r\n"
     "0\r\n\r\n" +
         kGet,
     {400},
     true,
     R::kEmptyTransferEncoding},
    // An empty element of the list is ignored (RFC 9110 §5.6.1.2): chunked is its one coding.
    {"EmptyElementBeforeChunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: , chunked\r\n\r\n0\r\n\r\n" + kGet,
     {200, 200},
     false},
    {"TwoLengths",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
     {400},
     true,
     R::kTwoLengths},
    {"SignedLength",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc",
     {400},
     true,
     R::kBadLength},
    {"LastChunkEndsInABareLineFeed",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\n",
     {400},
     true,
     R::kBareLineEnd},
    {"ChunkDataNotEndedByCrlf",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
     {400},
     true,
     R::kChunkDataNotEnded},
    {"HugeChunkSize",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
     {400},
     true,
     R::kChunkSizeTooLarge},
    // Every limit of a head answers, and closes.
    {"LineAtTheLimit",
     "GET / HTTP/1.1\r\nHost: h\r\nCookie: " +
         std::string(morvek::http::detail::kMaxHeadLine - 8, 'c') + "\r\n\r\n",
     {200},
     false},
    {"FieldLinePastTheLimit",
     "GET / HTTP/1.1\r\nHost: h\r\nCookie: " +
         std::string(morvek::http::detail::kMaxHeadLine, 'c') + "\r\n\r\n",
     {431},
     true,
     R::kFieldLineTooLong},
    {"TargetPastTheLimit",
     "GET /" + std::string(morvek::http::detail::kMaxHeadLine, 't') +
         " HTTP/1.1\r\nHost: h\r\n\r\n",
     {414},
     true,
     R::kRequestLineTooLong},
    {"FieldsAtTheLimit", many_fields(morvek::http::detail::kMaxFields - 1, 8), {200}, false},
    {"FieldsPastTheLimit",
     many_fields(morvek::http::detail::kMaxFields, 8),
     {431},
     true,
     R::kTooManyFields},
    {"HeadPastTheLimit", many_fields(20, 60 * 1024), {431}, true, R::kHeadTooLarge},
    {"BodyThatBreaksOff", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", {}, false},
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, AnswersOnlyWhatIsFramedOneWay) {
  const FramingCase& c = GetParam();
  // Whole, and as a client sending a few bytes at a time would: the same answers.
  for (const std::size_t read_size : {std::string::npos, std::size_t{3}}) {
    const Replay replay = morvek::testing::replay(echo(), c.bytes, read_size);
    std::vector<int> statuses;
    for (const auto& sent : replay.sent) statuses.push_back(std::stoi(sent.head.substr(9, 3)));
    EXPECT_EQ(statuses, c.statuses) << "reads of " << read_size;
    EXPECT_EQ(replay.closed, c.closed) << "reads of " << read_size;
    if (!c.first_body.empty() && !replay.sent.empty()) {
      EXPECT_EQ(replay.sent.front().body, c.first_body);
    }
    // A refusal answers for its own cause, which the request parser names.
    EXPECT_EQ(morvek::testing::parse(c.bytes, read_size).refusal, c.refusal)
        << "reads of " << read_size;
    if (c.refusal && !statuses.empty()) {
      EXPECT_EQ(statuses.back(), refusal_status(*c.refusal));
      EXPECT_EQ(replay.sent.back().body, refusal_text(*c.refusal));
    }
  }
}

// GoogleTest builds test names from the rows' names, so these must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FramingTest, testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return info.param.name; });

TEST(FramingTest, OptionsAsteriskIsAnsweredByTheServerWithAnEmptyBody) {
  const Replay replay = morvek::testing::replay(echo(), "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(replay.sent.size(), 1u);
  EXPECT_TRUE(replay.sent[0].head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(replay.sent[0].head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(replay.sent[0].body, "");
}

TEST(FramingTest, ALaterMinorVersionIsAnsweredAsHttp11) {
  const Replay replay = morvek::testing::replay(echo(), "GET / HTTP/1.9\r\nHost: h\r\n\r\n");
  ASSERT_EQ(replay.sent.size(), 1u);
  EXPECT_TRUE(replay.sent[0].head.starts_with("HTTP/1.1 200 OK\r\n"));
}

// ---- Time limits, on the driver's own clock.

struct TimeCase {
  std::string name;
  // Each piece is sent after its pause, if it has one. With stays the client remains connected
  // after the last piece, so a time limit has to end the wait. The take_ fields slow down how it
  // accepts the answer.
  Client client;
  // Counts answers taken completely: TakerThatStops expects 0 although its request was whole.
  std::size_t answers;
  bool timed_out;
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

// Promises 3 body bytes but holds none; the rows send them as later pieces.
const std::string kPost = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";

// The pauses of 59 and 61 seconds lie on either side of the limit. In HeadTooSlow each pause is
// just 40 seconds, but the head takes 80 in all and times out. In SlowSteadyBody the body takes 3
// × 59 = 177 seconds and still succeeds, because each byte starts the wait anew; BodyThatStops
// fails at its single gap of 61.
const TimeCase kTimeCases[] = {
    {"HeadInTime", {.pieces = {{"GET / HTTP/1.1\r\n"}, {"Host: h\r\n\r\n", 59s}}}, 1, false},
    // The head's limit is not renewed by bytes that keep coming.
    {"HeadTooSlow",
     {.pieces = {{"GET / HTTP/1.1\r\n"}, {"Host: h\r\n", 40s}, {"\r\n", 40s}}},
     0,
     true},
    {"HeadNeverEnds", {.pieces = {{"GET / HTTP/1.1\r\n"}}, .stays = true}, 0, true},
    // An idle keep-alive connection waits for its next head under the same limit.
    {"IdleAfterAnAnswer", {.pieces = {{kGet}}, .stays = true}, 1, true},
    {"NextHeadJustInTime", {.pieces = {{kGet}, {kGet, 59s}}}, 2, false},
    // A body is given the limit again by each byte that moves.
    {"SlowSteadyBody", {.pieces = {{kPost}, {"a", 59s}, {"b", 59s}, {"c", 59s}}}, 1, false},
    {"BodyThatStops", {.pieces = {{kPost}, {"a", 59s}, {"bc", 61s}}}, 0, true},
    // So is an answer that the client takes slowly.
    {"SlowSteadyTaker", {.pieces = {{kGet}}, .take_size = 10, .take_pause = 59s}, 1, false},
    {"TakerThatStops", {.pieces = {{kGet}}, .take_pause = 61s}, 0, true},
};

class TimeLimitTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeLimitTest, ClosesOnlyAWaitWithoutProgress) {
  const TimeCase& c = GetParam();
  const Replay replay = morvek::testing::replay(echo(), c.client, TimeLimits{});
  EXPECT_EQ(replay.answers(), c.answers);
  EXPECT_EQ(replay.timed_out, c.timed_out);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeLimitTest, testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return info.param.name; });

// ---- The exchange's conversation with its transport, step by step.

// Feeds bytes into the buffer of a ReadInto step.
Step feed(Exchange& exchange, const Step& step, std::string_view bytes) {
  const auto* read = std::get_if<ReadInto>(&step);
  // Guards the copy below: the bytes have to fit into the one buffer offered, as this helper does
  // not split them over several steps.
  if (read == nullptr || read->buffer.size() < bytes.size()) {
    throw std::logic_error("the exchange did not ask for these bytes");
  }
  std::memcpy(read->buffer.data(), bytes.data(), bytes.size());
  // Reports how many bytes were placed in the buffer; the exchange parses them and returns the
  // next step.
  return exchange.read(bytes.size());
}

struct Answer {
  std::string head, body;
};

// Copies the head and body, so that they can still be compared after sent() has moved the exchange
// on. For another kind of step it returns "no send", which makes the caller's comparison fail with
// a readable value.
Answer sent_of(const Step& step) {
  const auto* send = std::get_if<morvek::http::detail::Send>(&step);
  if (send == nullptr) return {"no send", ""};
  return {std::string(send->head), std::string(send->body)};
}

// A route that may block comes back to the transport to run on a worker, which may learn
// meanwhile that its client is gone.
TEST(ExchangeTest, ARouteThatMayBlockRunsOnAWorkerThatSeesItsClientLeave) {
  std::shared_ptr<const morvek::base::CancelSignal> seen;
  const Route slow{[&](ResponseWriter& w, const Request& r) {
                     seen = r.client_gone;
                     w.write(seen && seen->cancelled() ? "gone" : "here");
                   },
                   Pace::kMayBlock};
  const Dispatch dispatch = [&](const Request&) -> const Route& { return slow; };
  const TimeLimits limits;
  const TestClock clock;
  morvek::http::MemoryBudget budget(morvek::http::kMemoryBudget);
  Exchange exchange(dispatch, limits, clock, budget);
  Step step = feed(exchange, exchange.start(), kGet);
  auto* run = std::get_if<morvek::http::detail::RunOnWorker>(&step);
  ASSERT_NE(run, nullptr);
  exchange.client_gone();
  step = exchange.done(run->work());
  EXPECT_EQ(sent_of(step).body, "gone");
}

struct RefusalCase {
  std::string name;
  // Ends the worker stage in the row's own way, by running the work or by reporting that no worker
  // is available, and returns the step that follows.
  std::function<Step(Exchange&, morvek::http::detail::RunOnWorker&)> finish;
  std::string bytes;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class WorkerRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The server's own refusals are plain text that ends the connection, byte for byte.
TEST_P(WorkerRefusalTest, RefusesAndCloses) {
  const Route failing{[](ResponseWriter&, const Request&) { throw std::runtime_error("boom"); },
                      Pace::kMayBlock};
  const Dispatch dispatch = [&](const Request&) -> const Route& { return failing; };
  const TimeLimits limits;
  const TestClock clock;
  morvek::http::MemoryBudget budget(morvek::http::kMemoryBudget);
  Exchange exchange(dispatch, limits, clock, budget);
  Step step = feed(exchange, exchange.start(), kGet);
  auto* run = std::get_if<morvek::http::detail::RunOnWorker>(&step);
  ASSERT_NE(run, nullptr);
  step = GetParam().finish(exchange, *run);
  const Answer answer = sent_of(step);
  EXPECT_EQ(answer.head + answer.body, GetParam().bytes);
  EXPECT_TRUE(std::holds_alternative<morvek::http::detail::Close>(exchange.sent()));
}

// In HandlerFailed the exception does not leave work(); it reaches done() as a failed result and
// becomes a 500. The text "boom" is not in the expected bytes, so the handler's message stays
// hidden from the client.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkerRefusalTest,
    testing::Values(
        RefusalCase{"HandlerFailed", [](Exchange& e, auto& run) { return e.done(run.work()); },
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; "
                    "charset=utf-8\r\nConnection: close\r\n\r\n500 Internal Server Error"},
        RefusalCase{"NoWorker", [](Exchange& e, auto&) { return e.no_worker(); },
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; "
                    "charset=utf-8\r\nConnection: close\r\n\r\n503 Service Unavailable"}),
    [](const auto& info) { return info.param.name; });

// The server's own fields follow the handler's: its sniffed type, the date of the clock it runs
// on (the driver's starts a day after the epoch), the length.
TEST(ExchangeTest, AnAnswerIsDatedByItsClockAfterTheHandlersFields) {
  const Replay replay = morvek::testing::replay(echo(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(replay.sent.size(), 1u);
  EXPECT_EQ(replay.sent[0].head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Date: Fri, 02 Jan 1970 00:00:00 GMT\r\nContent-Length: 9\r\n\r\n");
  EXPECT_EQ(replay.sent[0].body, "GET /? @h");
}

TEST(ExchangeTest, HeadIsAnsweredByTheHeadAloneAndKeepsTheConnection) {
  const Replay replay =
      morvek::testing::replay(echo(), "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n" + kGet);
  ASSERT_EQ(replay.sent.size(), 2u);
  EXPECT_NE(replay.sent[0].head.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(replay.sent[0].body, "");
  EXPECT_EQ(replay.sent[1].body, "GET /next? @h");
}

// ---- A pulled body: written piece by piece as the connection takes it.

// "start", then `pieces` pieces of 70 KiB of one letter each ('a', 'b', ...); `pulls` counts
// the calls, and the piece numbered `throws_at` throws instead.
struct PulledPage {
  int pieces;
  int throws_at = -1;
  std::shared_ptr<int> pulls = std::make_shared<int>(0);
  Route route() const {
    return {[*this](ResponseWriter& w, const Request&) {
              w.write("start");
              w.pull_rest([*this, next = 0](std::string& out) mutable {
                ++*pulls;
                if (next == throws_at) throw std::runtime_error("the page failed");
                out.append(70 * 1024, static_cast<char>('a' + next));
                return ++next < pieces;
              });
            },
            Pace::kQuick};
  }
  std::string whole() const {
    std::string body = "start";
    for (int i = 0; i < pieces; ++i) body.append(70 * 1024, static_cast<char>('a' + i));
    return body;
  }
};

// The chunks of a chunked body joined; "bad framing" where they do not parse.
std::string dechunk(std::string_view body) {
  std::string data;
  for (;;) {
    const auto line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return "bad framing";
    const std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    body.remove_prefix(line_end + 2);
    if (size == 0) return body == "\r\n" ? data : "bad framing";
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return "bad framing";
    data.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

struct PulledCase {
  std::string name, request;
  std::string_view framing;  // the header that frames the body, or "" for none
  bool body, chunked, closed;
  friend void PrintTo(const PulledCase& c, std::ostream* os) { *os << c.name; }
};
class PulledBodyTest : public testing::TestWithParam<PulledCase> {};

TEST_P(PulledBodyTest, IsFramedForTheVersionAndWhole) {
  const PulledCase& c = GetParam();
  const PulledPage page{3};
  const Route route = page.route();
  const Dispatch dispatch = [&](const Request&) -> const Route& { return route; };
  // Taken by a slow client too, a little at a time: the same bytes.
  for (const std::size_t take : {std::size_t{1} << 30, std::size_t{1000}}) {
    Client client{.pieces = {{c.request}}, .take_size = take};
    const Replay replay = morvek::testing::replay(dispatch, client);
    const std::string bytes = replay.bytes();
    const auto head_end = bytes.find("\r\n\r\n") + 4;
    const std::string head = bytes.substr(0, head_end);
    const std::string body = bytes.substr(head_end);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    if (!c.framing.empty()) {
      EXPECT_NE(head.find(c.framing), std::string::npos) << head;
    }
    EXPECT_EQ(c.chunked ? dechunk(body) : body, c.body ? page.whole() : "");
    EXPECT_EQ(replay.closed, c.closed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PulledBodyTest,
    testing::Values(PulledCase{"Http11InChunks", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
                               "Transfer-Encoding: chunked\r\n", true, true, false},
                    // HTTP/1.0 knows no chunks: the body ends with the connection.
                    PulledCase{"Http10UntilTheClose",
                               "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "", true, false,
                               true},
                    PulledCase{"HeadHasTheHeadAlone", "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
                               "Transfer-Encoding: chunked\r\n", false, false, false}),
    [](const auto& info) { return info.param.name; });

// A piece is made only once the one before has gone, so a client that takes the answer
// slowly holds one piece, whatever the body's length.
TEST(PulledBodyTest, MakesEachPieceOnlyAfterTheLastWasSent) {
  const PulledPage page{4};
  const Route route = page.route();
  const Dispatch dispatch = [&](const Request&) -> const Route& { return route; };
  const TimeLimits limits;
  const TestClock clock;
  morvek::http::MemoryBudget budget(morvek::http::kMemoryBudget);
  Exchange exchange(dispatch, limits, clock, budget);
  Step step = feed(exchange, exchange.start(), kGet + kGet);
  std::string body = sent_of(step).body;
  EXPECT_EQ(body, "start");
  EXPECT_EQ(*page.pulls, 0);
  for (int piece = 1; piece <= 4; ++piece) {
    step = exchange.sent();
    EXPECT_EQ(*page.pulls, piece);
    const Answer answer = sent_of(step);
    body += answer.head + answer.body;
  }
  EXPECT_EQ(dechunk(std::to_string(5) + "\r\n" + body), page.whole());
  // Then the next request, with nothing of the last answer kept.
  EXPECT_TRUE(sent_of(exchange.sent()).head.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(PulledBodyTest, APullThatFailsEndsTheConnectionWithTheBodyUnfinished) {
  const PulledPage page{3, 1};
  const Route route = page.route();
  const Dispatch dispatch = [&](const Request&) -> const Route& { return route; };
  const Replay replay = morvek::testing::replay(dispatch, kGet + kGet);
  EXPECT_TRUE(replay.closed);
  EXPECT_EQ(replay.answers(), 1u);
  const std::string bytes = replay.bytes();
  EXPECT_EQ(dechunk(bytes.substr(bytes.find("\r\n\r\n") + 4)), "bad framing");
}

}  // namespace
