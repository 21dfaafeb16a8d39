/*
 * Checks which request bodies plan_body() keeps. Each case builds a request head from a method and
 * a content type, runs it through the real parser and asks for the plan of the head that comes
 * out.
 */
#include "http/detail/body_plan.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/parser_trace.hpp"

namespace {

// A body is kept only where a form is read from it, as the handler's run reads one
// (body_form): any other body is read and dropped.
struct KeptCase {
  std::string name, method, type;
  bool kept;
  friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};
class BodyKeptTest : public testing::TestWithParam<KeptCase> {};

TEST_P(BodyKeptTest, KeepsTheBodiesWhoseFormIsRead) {
  const KeptCase& c = GetParam();
  // The head announces three body bytes that are never sent: the parser yields the head, asks for
  // more, and the trace ends there. The plan needs only the head.
  const auto trace =
      morvek::testing::parse(c.method + " / HTTP/1.1\r\nHost: h\r\nContent-Type: " + c.type +
                                 "\r\nContent-Length: 3\r\n\r\n",
                             1024);
  ASSERT_EQ(trace.heads.size(), 1u);
  EXPECT_EQ(morvek::http::detail::plan_body(trace.heads.front()).keep > 0, c.kept);
}

// A urlencoded form counts by method and in either letter case; a multipart one counts even for
// GET, but only with a boundary.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyKeptTest,
    testing::Values(KeptCase{"PostForm", "POST", "application/x-www-form-urlencoded", true},
                    KeptCase{"PatchForm", "PATCH", "Application/X-WWW-Form-Urlencoded", true},
                    KeptCase{"GetForm", "GET", "application/x-www-form-urlencoded", false},
                    KeptCase{"Multipart", "POST", "multipart/form-data; boundary=b", true},
                    KeptCase{"MultipartOfGet", "GET", "multipart/form-data; boundary=b", true},
                    KeptCase{"MultipartWithoutBoundary", "POST", "multipart/form-data", false},
                    KeptCase{"Text", "POST", "text/plain", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
