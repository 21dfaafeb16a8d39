#include "server/request_guard.hpp"

#include <gtest/gtest.h>

namespace {

using morvek::server::host_allowed;

TEST(HostAllowedTest, AcceptsLiteralsLocalNamesAndTheMachineOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:4568", true},
      {"127.0.0.1", true},
      {"192.168.1.20:4568", true},
      {"[::1]:4568", true},
      {"[::1]", true},
      {"[fe80::1]", true},
      {"localhost:4568", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"app.localhost:4568", true},
      {"devbox:4568", true},
      {"DevBox.local", true},
      {"evil.example:4568", false},
      {"localhost.evil.example", false},
      {"evillocalhost", false},
      {"devbox.evil", false},
      {"127.0.0.1.nip.example", false},
      {"0x7f.1", false},
      {"127.1", false},
      {"0177.0.0.1", false},
      {"256.0.0.1", false},
      {"1.2.3.4.5", false},
      {"[::1", false},
      {"::1", false},
      {"localhost:abc", false},
      {"", false},
      {":4568", false},
  };
  for (const auto& [host, want] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(host_allowed(host, "devbox"), want);
  }
  EXPECT_FALSE(host_allowed("devbox", ""));
}

TEST(SameSiteTest, PassesOwnPagesTypedAddressesAndNonBrowsers) {
  struct Case {
    std::string name;
    morvek::http::HeaderList headers;
    bool want;
  };
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvek::http::Request r;
    r.headers = c.headers;
    EXPECT_EQ(morvek::server::same_site(r), c.want);
  }
}

}  // namespace
