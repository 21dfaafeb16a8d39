/*
 * Tests two decisions about a request: whether its Host is an address literal, a localhost name or
 * the machine's own name, and whether its headers show it coming from another site. The Host table
 * sends each text through a real RequestParser and hands the authority it read to host_allowed, so
 * a row can tell a parser's refusal from the guard's. The second table fills a Request by hand and
 * asks same_site. Rows share nothing: each builds its own parser or request.
 */
#include "site/request_guard.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "http/detail/request_parser.hpp"

namespace {

using morvek::http::detail::ParseEvent;
using morvek::http::detail::RequestParser;
using morvek::site::host_allowed;

// What becomes of a request with a Host: the request parser refuses it (400) before the guard
// sees it, or the guard forbids it (403) or lets it through.
enum class Judged { kRefused, kForbidden, kAllowed };

struct HostCase {
  std::string name, host;
  Judged want;
  friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class HostAllowedTest : public testing::TestWithParam<HostCase> {};

// The Host as the server reads it: by the request parser, whose authority the guard judges.
// The machine's own name is "devbox".
TEST_P(HostAllowedTest, AcceptsLiteralsLocalNamesAndTheMachineOnly) {
  RequestParser parser;
  const std::string request = "GET / HTTP/1.1\r\nHost: " + GetParam().host + "\r\n\r\n";
  const ParseEvent event = parser.next(request);
  // Refused is the starting value, so any event other than a finished head counts as a refusal.
  // The authority is read only after kHead, when the parser has a head to show.
  Judged got = Judged::kRefused;
  if (event.kind == ParseEvent::Kind::kHead) {
    got = host_allowed(parser.head().authority, "devbox") ? Judged::kAllowed : Judged::kForbidden;
  }
  EXPECT_EQ(got, GetParam().want);
}

// Short names for the table's last column, which would otherwise repeat the enum's name in each
// row.
constexpr Judged kAllowed = Judged::kAllowed, kForbidden = Judged::kForbidden,
                 kRefused = Judged::kRefused;

// A name is matched as a whole or by its last labels, not by a bare prefix or suffix:
// app.localhost passes, while evillocalhost and localhost.evil.example do not. An IPv4 literal is
// four decimal octets up to 255, so 127.1, 0177.0.0.1 and 0x7f.1 count as names, and unknown ones.
// A forbidden row must still be a well-formed host[:port], or the parser would refuse it first.
const HostCase kHostCases[] = {
    {"LoopbackWithPort", "127.0.0.1:4568", kAllowed},
    {"Loopback", "127.0.0.1", kAllowed},
    {"LanAddress", "192.168.1.20:4568", kAllowed},
    {"Ipv6WithPort", "[::1]:4568", kAllowed},
    {"Ipv6", "[::1]", kAllowed},
    {"Ipv6LinkLocal", "[fe80::1]", kAllowed},
    {"Localhost", "localhost:4568", kAllowed},
    {"LocalhostUpperCase", "LOCALHOST", kAllowed},
    {"LocalhostWithRootDot", "localhost.", kAllowed},
    {"UnderLocalhost", "app.localhost:4568", kAllowed},
    {"MachineName", "devbox:4568", kAllowed},
    {"MachineNameDotLocal", "DevBox.local", kAllowed},
    {"OtherName", "evil.example:4568", kForbidden},
    {"LocalhostAsSubdomain", "localhost.evil.example", kForbidden},
    {"EndsInLocalhost", "evillocalhost", kForbidden},
    {"MachineNameAsSubdomain", "devbox.evil", kForbidden},
    {"MachineNameAsPrefix", "devboxes.local", kForbidden},
    {"AddressInAName", "127.0.0.1.nip.example", kForbidden},
    {"HexAddress", "0x7f.1", kForbidden},
    {"ShortAddress", "127.1", kForbidden},
    {"OctalAddress", "0177.0.0.1", kForbidden},
    {"OctetTooBig", "256.0.0.1", kForbidden},
    {"FiveOctets", "1.2.3.4.5", kForbidden},
    {"EmptyOctet", "127.0..1", kForbidden},
    {"FutureAddress", "[v7.a:b]", kAllowed},
    {"LooksLikeAFutureAddress", "xv7.ax", kForbidden},
    // Not host[:port]: refused before any guard, whichever ':' a reader splits at.
    {"NotAFutureAddress", "[x7.a]", kRefused},
    {"FutureWithoutVersion", "[v.a]", kRefused},
    {"FutureWithoutAddress", "[v7.]", kRefused},
    {"JunkAfterBrackets", "[::1]x", kRefused},
    {"BadEscapeInAName", "a%4g", kRefused},
    {"UnclosedBracket", "[::1", kRefused},
    {"NotAnAddressInBrackets", "[::g]", kRefused},
    {"ZoneInBrackets", "[fe80::1%25eth0]", kRefused},
    {"Ipv6WithoutBrackets", "::1", kRefused},
    {"TwoPorts", "localhost:4568:80", kRefused},
    {"PortNotNumber", "localhost:abc", kRefused},
    {"Empty", "", kRefused},
    {"PortOnly", ":4568", kRefused},
};

INSTANTIATE_TEST_SUITE_P(Table, HostAllowedTest, testing::ValuesIn(kHostCases),
                         [](const auto& info) { return info.param.name; });

// An empty machine name means it is not known. Then a name that would pass on "devbox" is
// forbidden, and only the other rules can let a Host through.
TEST(HostAllowedUnknownMachineTest, TakesNoNameForTheMachine) {
  EXPECT_FALSE(host_allowed({"devbox", ""}, ""));
}

struct SameSiteCase {
  std::string name;
  morvek::http::HeaderList headers;
  bool want;
  friend void PrintTo(const SameSiteCase& c, std::ostream* os) { *os << c.name; }
};

class SameSiteTest : public testing::TestWithParam<SameSiteCase> {};

// The request gets only headers and an authority, so the verdict for each row rests on these two.
TEST_P(SameSiteTest, PassesOwnPagesTypedAddressesAndNonBrowsers) {
  morvek::http::Request r;
  r.headers = GetParam().headers;
  // The result is dereferenced without a check, so every row needs a Host that read_authority
  // accepts.
  r.authority = *morvek::http::read_authority(r.header("Host"));  // as the parser takes it
  EXPECT_EQ(morvek::site::same_site(r), GetParam().want);
}

const SameSiteCase kSameSiteCases[] = {
    {"Curl", {{"Host", "127.0.0.1:4568"}}, true},
    {"OwnPage", {{"Host", "127.0.0.1:4568"}, {"Sec-Fetch-Site", "same-origin"}}, true},
    {"TypedAddress", {{"Host", "127.0.0.1:4568"}, {"Sec-Fetch-Site", "none"}}, true},
    {"SameSiteOtherPort", {{"Host", "127.0.0.1:4568"}, {"Sec-Fetch-Site", "same-site"}}, false},
    {"CrossSite",
     {{"Host", "127.0.0.1:4568"},
      {"Sec-Fetch-Site", "cross-site"},
      {"Origin", "http://127.0.0.1:4568"}},
     false},
    {"OriginMatches", {{"Host", "127.0.0.1:4568"}, {"Origin", "http://127.0.0.1:4568"}}, true},
    {"OriginOtherPort", {{"Host", "127.0.0.1:4568"}, {"Origin", "http://127.0.0.1:8080"}}, false},
    {"OriginOtherHost",
     {{"Host", "localhost:4568"}, {"Origin", "http://evil.example:4568"}},
     false},
    {"OriginDefaultPort", {{"Host", "localhost"}, {"Origin", "http://LOCALHOST"}}, true},
    {"OriginHttpsDefault", {{"Host", "localhost"}, {"Origin", "https://localhost"}}, false},
    {"OriginNull", {{"Host", "127.0.0.1:4568"}, {"Origin", "null"}}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, SameSiteTest, testing::ValuesIn(kSameSiteCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
