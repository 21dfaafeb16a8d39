#include "site/request_guard.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using morvek::site::host_allowed;

struct HostCase {
  std::string name, host;
  bool want;
  friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class HostAllowedTest : public testing::TestWithParam<HostCase> {};

// The machine's own name is "devbox".
TEST_P(HostAllowedTest, AcceptsLiteralsLocalNamesAndTheMachineOnly) {
  EXPECT_EQ(host_allowed(GetParam().host, "devbox"), GetParam().want);
}

const HostCase kHostCases[] = {
    {"LoopbackWithPort", "127.0.0.1:4568", true},
    {"Loopback", "127.0.0.1", true},
    {"LanAddress", "192.168.1.20:4568", true},
    {"Ipv6WithPort", "[::1]:4568", true},
    {"Ipv6", "[::1]", true},
    {"Ipv6LinkLocal", "[fe80::1]", true},
    {"Localhost", "localhost:4568", true},
    {"LocalhostUpperCase", "LOCALHOST", true},
    {"LocalhostWithRootDot", "localhost.", true},
    {"UnderLocalhost", "app.localhost:4568", true},
    {"MachineName", "devbox:4568", true},
    {"MachineNameDotLocal", "DevBox.local", true},
    {"OtherName", "evil.example:4568", false},
    {"LocalhostAsSubdomain", "localhost.evil.example", false},
    {"EndsInLocalhost", "evillocalhost", false},
    {"MachineNameAsSubdomain", "devbox.evil", false},
    {"MachineNameAsPrefix", "devboxes.local", false},
    {"AddressInAName", "127.0.0.1.nip.example", false},
    {"HexAddress", "0x7f.1", false},
    {"ShortAddress", "127.1", false},
    {"OctalAddress", "0177.0.0.1", false},
    {"OctetTooBig", "256.0.0.1", false},
    {"FiveOctets", "1.2.3.4.5", false},
    {"EmptyOctet", "127.0..1", false},
    {"UnclosedBracket", "[::1", false},
    {"Ipv6WithoutBrackets", "::1", false},
    {"PortNotNumber", "localhost:abc", false},
    {"Empty", "", false},
    {"PortOnly", ":4568", false},
};

INSTANTIATE_TEST_SUITE_P(Table, HostAllowedTest, testing::ValuesIn(kHostCases),
                         [](const auto& info) { return info.param.name; });

TEST(HostAllowedUnknownMachineTest, TakesNoNameForTheMachine) {
  EXPECT_FALSE(host_allowed("devbox", ""));
}

struct SameSiteCase {
  std::string name;
  morvek::http::HeaderList headers;
  bool want;
  friend void PrintTo(const SameSiteCase& c, std::ostream* os) { *os << c.name; }
};

class SameSiteTest : public testing::TestWithParam<SameSiteCase> {};

TEST_P(SameSiteTest, PassesOwnPagesTypedAddressesAndNonBrowsers) {
  morvek::http::Request r;
  r.headers = GetParam().headers;
  r.host = *morvek::http::find_header(r.headers, "Host");  // as the parser takes it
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
