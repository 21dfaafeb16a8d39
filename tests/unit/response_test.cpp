/*
 * Checks what the response helpers leave in a ResponseWriter: status, headers and body for
 * not_found and redirect, and the body after mixed kinds of writes. Each test makes its own
 * writer, acts on it once or in a short sequence, then reads it back through its accessors. The
 * reason phrases and the HTTP date are plain functions, checked on their return values.
 */
#include "http/response.hpp"

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;

Request request_for(std::string method) {
  Request r;
  r.method = std::move(method);
  r.path = "/";
  return r;
}

TEST(NotFoundTest, PlainTextThatIsNotSniffed) {
  ResponseWriter w;
  morvek::http::not_found(w);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.body(), "404 page not found\n");
}

// An empty preset_type means that no Content-Type is set beforehand, and an empty want_type that
// none is expected afterwards.
struct RedirectCase {
  std::string_view name, method, location, preset_type;
  int status;
  std::string_view want_location, want_type, want_body;
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};
class RedirectTest : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, SetsLocationStatusAndLinkBody) {
  const RedirectCase& c = GetParam();
  ResponseWriter w;
  // This has to come before redirect(), which looks for an existing type to decide whether to
  // write its own type and body.
  if (!c.preset_type.empty()) w.set_header("Content-Type", c.preset_type);
  morvek::http::redirect(w, request_for(std::string(c.method)), c.location, c.status);
  EXPECT_EQ(w.status(), c.status);
  EXPECT_EQ(w.header("Location"), c.want_location);
  EXPECT_EQ(w.header("Content-Type"), c.want_type);
  EXPECT_EQ(w.body(), c.want_body);
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Location is percent-encoded byte by byte: м is D0 BC in UTF-8 and becomes %D0%BC. Visible ASCII
// stays, from ! to ~, while 0x7f and 0x1f are encoded. The body escapes the address once more for
// HTML, so & is plain in Location and &amp; in the link. HEAD gets the type without a body, POST
// neither.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectTest,
    testing::Values(
        RedirectCase{"GetGetsALink", "GET", "/llm/", "", 301, "/llm/", kHtml,
                     "<a href=\"/llm/\">Moved Permanently</a>.\n"},
        RedirectCase{"SeeOther", "GET", "/x?a=1&b=2", "", 303, "/x?a=1&b=2", kHtml,
                     "<a href=\"/x?a=1&amp;b=2\">See Other</a>.\n"},
        RedirectCase{"HeadIsTypedWithoutBody", "HEAD", "/llm/", "", 302, "/llm/", kHtml, ""},
        RedirectCase{"PostIsNeitherTypedNorGivenABody", "POST", "/llm/", "", 303, "/llm/", "", ""},
        RedirectCase{"NonAsciiAndSpacesArePercentEncoded", "GET", "/мир x", "", 307,
                     "/%D0%BC%D0%B8%D1%80%20x", kHtml,
                     "<a href=\"/%D0%BC%D0%B8%D1%80%20x\">Temporary Redirect</a>.\n"},
        RedirectCase{"VisibleAsciiStaysAtBothEnds", "GET", "/!~\x7f\x1f", "", 302, "/!~%7F%1F",
                     kHtml, "<a href=\"/!~%7F%1F\">Found</a>.\n"},
        RedirectCase{"TypeSetBeforeKeepsItAndGetsNoBody", "GET", "/llm/", "text/plain", 308,
                     "/llm/", "text/plain", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes of each kind in turn: "L:" bytes that outlive the answer, "M:" a string handed
// over, anything else a plain write.
struct BodyCase {
  std::string name;
  std::vector<std::string> writes;
  std::string want;
  friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};
class ResponseBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ResponseBodyTest, WritesAddUpInOrder) {
  ResponseWriter w;
  for (const std::string& step : GetParam().writes) {
    if (step.starts_with("L:")) {
      // The view points into the parameter's own string, which outlives the writer. With a copy as
      // the loop variable it would dangle after this round.
      w.write_static(std::string_view(step).substr(2));
    } else if (step.starts_with("M:")) {
      // substr() on a string gives a temporary, so this picks the write that takes a string over;
      // the view below picks the plain one.
      w.write(step.substr(2));
    } else {
      w.write(std::string_view(step));
    }
  }
  EXPECT_EQ(w.body(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseBodyTest,
    testing::Values(BodyCase{"LastingAlone", {"L:page"}, "page"},
                    BodyCase{"LastingEmpty", {"L:"}, ""},
                    BodyCase{"LastingThenWrite", {"L:page", "+tail"}, "page+tail"},
                    BodyCase{"WriteThenLasting", {"head+", "L:page"}, "head+page"},
                    BodyCase{"TwoLasting", {"L:a", "L:b"}, "ab"},
                    BodyCase{"HandedOverAlone", {"M:text"}, "text"},
                    BodyCase{"HandedOverAfterWrite", {"<", "M:text"}, "<text"},
                    BodyCase{"HandedOverAfterLasting", {"L:page", "M:+text"}, "page+text"}),
    [](const auto& info) { return info.param.name; });

// Equal text would not prove this, so the addresses are compared: the body must still point at
// kPage itself, even after the writer has been moved.
TEST(ResponseBodyTest, LastingBytesAreNotCopied) {
  static constexpr std::string_view kPage = "<!DOCTYPE html>";
  ResponseWriter w;
  w.write_static(kPage);
  ResponseWriter moved = std::move(w);
  EXPECT_EQ(moved.body().data(), kPage.data());
}

// A code without a known phrase, here 418, gives an empty text rather than a failure.
TEST(ReasonPhraseTest, KnownCodesAndEmptyForOthers) {
  EXPECT_EQ(morvek::http::reason_phrase(200), "OK");
  EXPECT_EQ(morvek::http::reason_phrase(404), "Not Found");
  EXPECT_EQ(morvek::http::reason_phrase(308), "Permanent Redirect");
  EXPECT_EQ(morvek::http::reason_phrase(418), "");
}

TEST(HttpDateTest, WritesImfFixdate) {
  // RFC 9110's own example date.
  const std::chrono::system_clock::time_point t{std::chrono::seconds(784111777)};
  // The seconds make 9075 days and 31777 seconds. The rest is 8 h 49 min 37 s, and 9075 is 3 more
  // than a multiple of 7, which leads from Thursday, 1 January 1970, to a Sunday.
  EXPECT_EQ(morvek::http::http_date(t), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
