/*
 * Runs RequestParser over raw request bytes and checks either the head it reads or the exact cause
 * for which it refuses. Small builders put a valid frame around the part under test, so a row
 * shows little but its own fault. Each row goes through the parse helper twice, whole and one byte
 * at a time, which catches a parser whose answer depends on where a read ends. A read head is
 * flattened by summary() into one string and compared as text. Separate tests cover the parser
 * after a refusal and bodies of two requests on one connection.
 */
#include "http/detail/request_parser.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/parser_trace.hpp"

namespace {

using morvek::http::detail::Framing;
using morvek::http::detail::kMaxChunkLine;
using morvek::http::detail::kMaxFields;
using morvek::http::detail::kMaxHeadLine;
using morvek::http::detail::ParseEvent;
using morvek::http::detail::Refusal;
using morvek::http::detail::RequestHead;
using morvek::http::detail::RequestParser;
using morvek::http::detail::TargetForm;
using R = Refusal;

// What a test reads of a head: "METHOD path ?query @host:port vVERSION", then what is set of
// the form, the framing, the connection and Expect.
std::string summary(const RequestHead& h) {
  // The colon and the question mark are written even when nothing follows them. So "GET /a b
  // ?x=1&y @h: v11" shows a decoded path, a query left raw, a host without a port and version 1.1
  // as the number 11.
  std::string out = h.method + " " + h.path + " ?" + h.raw_query + " @" + h.authority.host + ":" +
                    h.authority.port + " v" + std::to_string(h.version);
  // The ordinary case adds no word: origin form, no body and a connection kept open. A row that
  // expects no suffix therefore also checks that none of these flags is set.
  if (h.form == TargetForm::kAbsolute) out += " absolute";
  if (h.form == TargetForm::kAsterisk) out += " asterisk";
  if (h.framing == Framing::kLength) out += " length " + std::to_string(h.length);
  if (h.framing == Framing::kChunked) out += " chunked";
  if (!h.keep_alive) out += " close";
  if (h.expects_continue) out += " continue";
  return out;
}

// A row with a refusal leaves head empty, and then only the cause is compared.
struct ParserCase {
  std::string name;
  std::string bytes;
  std::optional<Refusal> refusal;  // none: the request is read
  std::string head = "";           // the summary of its (first) head, when read
  friend void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }
};

// A request line and a Host, then the given fields.
std::string get(std::string_view target, std::string_view fields = "") {
  // The Host is already here, so a row that passes another one tests for two hosts. Each extra
  // field must bring its own CRLF; the final one closes the head.
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n" + std::string(fields) + "\r\n";
}
// A chunked POST whose body starts with these bytes.
std::string chunked(std::string_view body) {
  // Nothing is added after the given bytes: a row decides itself whether the last chunk and the
  // trailers are there, and may stop in the middle of a chunk.
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
}
// A POST with these framing fields and no body.
std::string post(std::string_view fields) {
  // The body is left out even when a length is given. Content-Length: 2 then leaves the parser
  // waiting for two bytes, which is no refusal.
  return "POST / HTTP/1.1\r\nHost: h\r\n" + std::string(fields) + "\r\n";
}
// A request with Host and `count` more fields of `size` bytes each.
std::string many_fields(std::size_t count, std::size_t size) {
  // Host counts as a field too, so a count of kMaxFields gives one field more than the limit. With
  // 20 fields of 60 KiB the values alone come to 1200 KiB, which must pass the limit on the whole
  // head while each line stays within the limit on a line.
  std::string out = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (std::size_t i = 0; i < count; ++i)
    out += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
  return out + "\r\n";
}
// The zero chunk ends the data, and the T lines after it are trailers. No Host is among them, so
// the table asks for kMaxFields + 1 to go one over.
std::string many_trailers(std::size_t count) {
  std::string out = chunked("0\r\n");
  for (std::size_t i = 0; i < count; ++i) out += "T: t\r\n";
  return out + "\r\n";
}

// Each refused row has to reach its own check, with everything the parser looks at earlier in
// order. The NUL row gives its length, 8, because the literal would otherwise end at the NUL.
// Content-Length 1234567890123456789 would fit in 64 bits and is refused all the same, while the
// chunk size of a one and sixteen zeros is hexadecimal for 2^64, one more than 64 bits hold. Two
// equal Content-Length fields are refused like two different ones.
const ParserCase kParserCases[] = {
    // What is read: the target once, in the head, and the Host split once.
    {"Origin", get("/a%20b?x=1&y"), {}, "GET /a b ?x=1&y @h: v11"},
    {"OriginWithPort", "GET / HTTP/1.1\r\nHost: H:4568\r\n\r\n", {}, "GET / ? @H:4568 v11"},
    {"Ipv6Host", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", {}, "GET / ? @[::1]:80 v11"},
    {"Absolute", get("http://a:8/x?q"), {}, "GET /x ?q @a:8 v11 absolute"},
    {"AbsoluteWithEmptyPath", get("HTTP://a"), {}, "GET / ? @a: v11 absolute"},
    {"AbsoluteWithQueryOnly", get("http://a?q"), {}, "GET / ?q @a: v11 absolute"},
    {"AbsoluteWithoutHost", "GET http://a/ HTTP/1.0\r\n\r\n", {}, "GET / ? @a: v10 absolute close"},
    {"Asterisk", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", {}, "OPTIONS * ? @h: v11 asterisk"},
    {"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", {}, "GET / ? @: v10 close"},
    {"Http10KeptAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {}, "GET / ? @: v10"},
    {"LaterMinorVersion", "GET / HTTP/1.7\r\nHost: h\r\n\r\n", {}, "GET / ? @h: v11"},
    {"LeadingEmptyLines", "\r\n\r\n" + get("/"), {}, "GET / ? @h: v11"},
    {"Continue",
     post("Expect: 100-Continue\r\nContent-Length: 2\r\n"),
     {},
     "POST / ? @h: v11 length 2 continue"},
    {"NoContinueInHttp10",
     "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
     {},
     "POST / ? @: v10 length 2 close"},
    {"ChunkExtensions",
     chunked("5 ; a = \"q\\\"\" ;b;c=d\r\nhello\r\n0\r\n\r\n"),
     {},
     "POST / ? @h: v11 chunked"},
    // The head's lines.
    {"BareLineFeed", "GET / HTTP/1.1\nHost: h\r\n\r\n", R::kBareLineEnd},
    {"BareCarriageReturn", "GET / HTTP/1.1\rHost: h\r\n\r\n", R::kBareLineEnd},
    {"BareLineFeedInAChunkLine", chunked("5\nhello\r\n"), R::kBareLineEnd},
    {"TooManyEmptyLines", "\r\n\r\n\r\n\r\n\r\n" + get("/"), R::kTooManyEmptyLines},
    {"RequestLineTooLong", get("/" + std::string(kMaxHeadLine, 't')), R::kRequestLineTooLong},
    {"FieldLineTooLong", get("/", "C: " + std::string(kMaxHeadLine, 'c') + "\r\n"),
     R::kFieldLineTooLong},
    {"TooManyFields", many_fields(kMaxFields, 1), R::kTooManyFields},
    {"HeadTooLarge", many_fields(20, 60 * 1024), R::kHeadTooLarge},
    // The request line.
    {"OnePart", "GET\r\nHost: h\r\n\r\n", R::kBadRequestLine},
    {"TwoParts", "GET /\r\nHost: h\r\n\r\n", R::kBadRequestLine},
    {"TwoSpaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", R::kBadRequestLine},
    {"BadMethod", "G@T / HTTP/1.1\r\nHost: h\r\n\r\n", R::kBadMethod},
    {"RawUtf8InTarget", get("/\xd0\xbc"), R::kBadTargetByte},
    {"DeleteInTarget", get("/a\x7f"), R::kBadTargetByte},
    {"LowerCaseVersion", "GET / http/1.1\r\nHost: h\r\n\r\n", R::kBadVersion},
    {"VersionWithoutDot", "GET / HTTP/1,1\r\nHost: h\r\n\r\n", R::kBadVersion},
    {"MajorVersionTwo", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", R::kVersionNotSupported},
    {"FragmentInOrigin", get("/api/stats#x"), R::kFragment},
    {"FragmentAfterAuthority", get("http://127.0.0.1:4568#/api/stats"), R::kFragment},
    {"AsteriskForGet", get("*"), R::kAsteriskNotForOptions},
    {"NoSlash", get("nopath"), R::kBadTarget},
    {"NoAuthority", get("mailto:a@h"), R::kBadTarget},
    {"BadScheme", get("1http://h/"), R::kBadTarget},
    {"UserInAuthority", get("http://u@h/"), R::kBadAuthority},
    {"EmptyAuthority", get("http:///x"), R::kBadAuthority},
    {"BadEscape", get("/%zz"), R::kBadEscape},
    {"ShortEscape", get("/a%4"), R::kBadEscape},
    // Field lines.
    {"FoldedLine", get("/", "X: a\r\n b\r\n"), R::kFoldedLine},
    {"BlankBeforeFirstField", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", R::kFoldedLine},
    {"NoColon", get("/", "X\r\n"), R::kFieldWithoutColon},
    {"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", R::kBadFieldName},
    {"EmptyName", get("/", ": v\r\n"), R::kBadFieldName},
    {"NulInValue", get("/", std::string("X: a\0b\r\n", 8)), R::kBadFieldValue},
    // What the fields say.
    {"MissingHost", "GET / HTTP/1.1\r\n\r\n", R::kMissingHost},
    {"TwoHosts", get("/", "Host: h\r\n"), R::kTwoHosts},
    {"HostWithUser", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", R::kBadHost},
    {"BadHostBesideAbsolute", "GET http://a/ HTTP/1.1\r\nHost: h/p\r\n\r\n", R::kBadHost},
    {"EmptyTransferEncoding", post("Transfer-Encoding:\r\n"), R::kEmptyTransferEncoding},
    {"TransferEncodingOfCommas", post("Transfer-Encoding: , ,\r\n"), R::kEmptyTransferEncoding},
    {"CodingNotAToken", post("Transfer-Encoding: g@zip, chunked\r\n"), R::kBadCoding},
    {"UnknownCodingAlone", post("Transfer-Encoding: pigeons\r\n"), R::kNotChunkedLast},
    {"CodingAfterChunked", post("Transfer-Encoding: chunked, gzip\r\n"), R::kNotChunkedLast},
    {"ChunkedTwice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
     R::kChunkedTwice},
    {"ChunkedWithLength", post("Transfer-Encoding: chunked\r\nContent-Length: 0\r\n"),
     R::kChunkedWithLength},
    {"ChunkedInHttp10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     R::kChunkedInHttp10},
    {"CodingBeforeChunked", post("Transfer-Encoding: gzip;q=1, chunked\r\n"),
     R::kCodingNotImplemented},
    {"TwoLengths", post("Content-Length: 1\r\nContent-Length: 1\r\n"), R::kTwoLengths},
    {"SignedLength", post("Content-Length: +1\r\n"), R::kBadLength},
    {"EmptyLength", post("Content-Length:\r\n"), R::kBadLength},
    {"LengthPastCounting", post("Content-Length: 1234567890123456789\r\n"), R::kBadLength},
    // A chunked body.
    {"ChunkLineTooLong", chunked("5;a=" + std::string(kMaxChunkLine, 'a') + "\r\n"),
     R::kChunkLineTooLong},
    {"NoChunkSize", chunked(";a\r\n"), R::kBadChunkSize},
    {"ChunkSizePastCounting", chunked("10000000000000000\r\n"), R::kChunkSizeTooLarge},
    {"JunkAfterChunkSize", chunked("5zz\r\nhello\r\n0\r\n\r\n"), R::kBadChunkExtension},
    {"ExtensionWithoutName", chunked("5;=x\r\nhello\r\n0\r\n\r\n"), R::kBadChunkExtension},
    {"ExtensionWithoutValue", chunked("5;a=\r\nhello\r\n0\r\n\r\n"), R::kBadChunkExtension},
    {"ValueNeitherTokenNorQuoted", chunked("5;a=@x\"\r\nhello\r\n"), R::kBadChunkExtension},
    {"UnclosedQuote", chunked("5;a=\"x\r\nhello\r\n"), R::kBadChunkExtension},
    {"QuotedPairAtTheEnd", chunked("5;a=\"x\\\r\nhello\r\n"), R::kBadChunkExtension},
    {"ControlInQuotedValue", chunked("5;a=\"\x01\"\r\nhello\r\n"), R::kBadChunkExtension},
    {"BlankAfterChunkSize", chunked("5 \r\nhello\r\n0\r\n\r\n"), R::kBlankEndsChunkLine},
    {"BlankAfterExtensionName", chunked("5;a \r\nhello\r\n0\r\n\r\n"), R::kBlankEndsChunkLine},
    {"BlankAfterExtensionValue", chunked("5 ;a=b \r\nhello\r\n0\r\n\r\n"), R::kBlankEndsChunkLine},
    {"ChunkDataNotEnded", chunked("3\r\nabcX\r\n0\r\n\r\n"), R::kChunkDataNotEnded},
    {"ChunkDataEndsInAnotherByte", chunked("3\r\nabcX"), R::kChunkDataNotEnded},
    {"TrailerLineTooLong", chunked("0\r\nT: " + std::string(kMaxChunkLine, 't') + "\r\n\r\n"),
     R::kTrailerLineTooLong},
    {"TooManyTrailers", many_trailers(kMaxFields + 1), R::kTooManyTrailers},
    {"TrailerWithoutColon", chunked("0\r\nT\r\n\r\n"), R::kFieldWithoutColon},
};

class RequestParserTest : public testing::TestWithParam<ParserCase> {};

TEST_P(RequestParserTest, ReadsOrRefusesForItsCause) {
  const ParserCase& c = GetParam();
  // Whole, and as a client sending a byte at a time would: the same events.
  for (const std::size_t read_size : {c.bytes.size(), std::size_t{1}}) {
    // Every round parses from the start and returns a new trace, so the second read size sees
    // nothing of the first.
    const auto trace = morvek::testing::parse(c.bytes, read_size);
    // Both sides are optional: a row without a refusal passes only when the parser refused
    // nothing, not merely when the head was read.
    EXPECT_EQ(trace.refusal, c.refusal) << "reads of " << read_size;
    if (!c.head.empty()) {
      // front() on an empty vector is undefined, so this must stop the test rather than just
      // record a failure.
      ASSERT_FALSE(trace.heads.empty()) << "reads of " << read_size;
      EXPECT_EQ(summary(trace.heads.front()), c.head) << "reads of " << read_size;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RequestParserTest, testing::ValuesIn(kParserCases),
                         [](const auto& info) { return info.param.name; });

// The fragment is refused on the request line alone, before any field has come. After that the
// parser stays refused: the next call takes no bytes, even of a well-formed Host line, and repeats
// the first cause, so a caller cannot slip into reading the rest as a new request.
TEST(RequestParserTest, ARefusedConnectionIsReadNoFurther) {
  RequestParser parser;
  EXPECT_EQ(parser.next("GET /#x HTTP/1.1\r\n").refusal, Refusal::kFragment);
  const ParseEvent again = parser.next("Host: h\r\n\r\n");
  EXPECT_EQ(again.kind, ParseEvent::Kind::kRefused);
  EXPECT_EQ(again.refusal, Refusal::kFragment);
  EXPECT_EQ(again.taken, 0u);
}

// Two requests follow each other in one stream, the first with a length and the second chunked.
// The first head is 47 bytes, so with reads of two its last byte arrives together with "a", and
// "bc" comes next. The chunks of 2 and 1 bytes join to "def", without their size lines or the x=y
// extension.
TEST(RequestParserTest, ABodyIsHandedOnAsItArrives) {
  const auto trace = morvek::testing::parse(
      post("Content-Length: 3\r\n") + "abc" + chunked("2\r\nde\r\n1;x=y\r\nf\r\n0\r\n\r\n"), 2);
  // The count is asserted first because the lines below index both bodies.
  ASSERT_EQ(trace.bodies.size(), 2u);
  EXPECT_EQ(trace.bodies[0], "abc");
  EXPECT_EQ(trace.bodies[1], "def");
  EXPECT_EQ(trace.refusal, std::nullopt);
}

}  // namespace
