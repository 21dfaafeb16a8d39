/*
 * Checks, as two tables of named cases, the rules for a configured HTTP address: which URLs are
 * accepted or refused and with what exact message, and how a base URL is joined to a path. Each
 * table row is a plain struct that a parameterized fixture hands to a single test body, so a new
 * rule needs only a new row. The two tables share no state, and their rows run independently in
 * any order.
 */
#include "http_client/url.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct UrlCase {
  std::string_view name, url;
  std::optional<std::string_view> refusal;  // nullopt: accepted
  // GoogleTest finds this by argument-dependent lookup and prints the case's name on failure
  // instead of the struct's raw bytes.
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};
class UrlRefusalTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlRefusalTest, AcceptsOnlyHttpUrlsWithHost) {
  const auto got = morvek::http_client::url_problem(GetParam().url);
  if (GetParam().refusal) {
    // The whole message is compared, so rewording a refusal means changing its row too.
    EXPECT_EQ(got, std::optional<std::string>(*GetParam().refusal));
  } else {
    EXPECT_EQ(got, std::nullopt);
  }
}

constexpr std::string_view kNoScheme = "the URL does not begin with http:// or https://";

INSTANTIATE_TEST_SUITE_P(
    Table, UrlRefusalTest,
    testing::Values(
        UrlCase{"Http", "http://127.0.0.1:11434/api/tags", std::nullopt},
        UrlCase{"Https", "https://ollama.example/api/tags", std::nullopt},
        UrlCase{"UpperCaseScheme", "HTTP://host/x", std::nullopt},
        UrlCase{"Ipv6", "http://[::1]:11434/api/tags", std::nullopt},
        UrlCase{"UserInfo", "http://user:pw@host/x", std::nullopt},
        UrlCase{"DoubleSlashPath", "http://host//api/tags", std::nullopt},
        UrlCase{"HostAndPortOnly", "localhost:11434/api/tags", kNoScheme},
        UrlCase{"BareHost", "127.0.0.1/api/tags", kNoScheme},
        UrlCase{"SingleSlash", "http:/host/x", kNoScheme},
        UrlCase{"OtherScheme", "ftp://host/x", R"(unsupported scheme "ftp" (only http and https))"},
        UrlCase{"FileScheme", "file:///etc/passwd",
                R"(unsupported scheme "file" (only http and https))"},
        UrlCase{"Space", "http://host /api/tags", "the URL holds a space"},
        UrlCase{"LeadingSpace", " http://host/api/tags", "the URL holds a space"},
        UrlCase{"LineFeed", "http://host/\n/api/tags", "the URL holds a control character"},
        UrlCase{"NoHost", "http:///api/tags", "the URL has no host"},
        UrlCase{"PortWithoutHost", "http://:11434/api/tags", "the URL has no host"},
        UrlCase{"EmptyUserInfoHost", "http://user@/x", "the URL has no host"},
        UrlCase{"EmptyBrackets", "http://[]:1/x", "the URL has no host"}),
    [](const auto& info) { return std::string(info.param.name); });

struct JoinCase {
  std::string_view name, base, want;
  friend void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
};
class JoinUrlTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinUrlTest, NeverDoublesTheSlash) {
  // The path is fixed and brings its own slash, so only the base's ending varies.
  EXPECT_EQ(morvek::http_client::join_url(GetParam().base, "/api/tags"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JoinUrlTest,
    testing::Values(
        JoinCase{"Plain", "http://h:11434", "http://h:11434/api/tags"},
        JoinCase{"TrailingSlash", "http://h:11434/", "http://h:11434/api/tags"},
        JoinCase{"SeveralTrailingSlashes", "http://h:11434///", "http://h:11434/api/tags"},
        JoinCase{"PathPrefix", "http://h/ollama/", "http://h/ollama/api/tags"},
        JoinCase{"PathPrefixWithoutSlash", "http://h/ollama", "http://h/ollama/api/tags"},
        JoinCase{"InnerSlashesKept", "http://h//x//", "http://h//x/api/tags"},
        // What is not a URL still goes to the client, which refuses it.
        JoinCase{"SchemeSlashesKept", "http://", "http:///api/tags"},
        JoinCase{"NoScheme", "h:11434/", "h:11434/api/tags"},
        JoinCase{"OnlySlashes", "//", "/api/tags"}, JoinCase{"Empty", "", "/api/tags"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
