// The browser opener, started through a stub xdg-open found on PATH.
#include "base/browser.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;

// PATH holding only the folder, for the life of the object.
class PathOnly {
 public:
  explicit PathOnly(const std::string& folder) : saved_(std::getenv("PATH")) {
    setenv("PATH", folder.c_str(), 1);
  }
  ~PathOnly() { saved_ ? setenv("PATH", saved_->c_str(), 1) : unsetenv("PATH"); }

 private:
  std::optional<std::string> saved_;
};

// The opener must not hold what the program had open (its listener, above all): a browser it
// starts would keep the port taken after the program ends.
TEST(BrowserLaunchTest, OpenerGetsTheAddressAndNoDescriptorOfOurs) {
  morvek::testing::TempDir dir;
  const std::string opened = dir.path() + "/opened";
  // Records its argument, then its descriptors as ls shows them ("3 -> socket:[...]").
  std::ofstream(dir.path() + "/xdg-open")
      << "#!/bin/sh\necho \"$1\" > " << opened << ".tmp\n/bin/ls -l /proc/self/fd >> " << opened
      << ".tmp\n/bin/mv " << opened << ".tmp " << opened << "\n";
  std::filesystem::permissions(dir.path() + "/xdg-open", std::filesystem::perms::owner_all);
  // Opened without close-on-exec, as the listener is.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_ends[2];
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::pipe(pipe_ends), 0);

  {
    const PathOnly path(dir.path());
    morvek::base::launch_browser("http://127.0.0.1:4568");
    ASSERT_TRUE(morvek::testing::eventually([&] { return std::filesystem::exists(opened); }));
  }
  std::ifstream in(opened);
  std::string address;
  std::getline(in, address);
  EXPECT_EQ(address, "http://127.0.0.1:4568");
  // Standard output, its own file, shows that the listing works.
  bool listed_own_output = false;
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string head = line.substr(0, arrow);
    const std::string fd = head.substr(head.rfind(' ') + 1);
    const std::string target = line.substr(arrow + 4);
    listed_own_output |= fd == "1" && target == opened + ".tmp";
    if (fd == "0" || fd == "1" || fd == "2") continue;
    EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << line;
    EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << line;
  }
  EXPECT_TRUE(listed_own_output);
  ::close(listener);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

struct OutcomeCase {
  std::string name;
  std::string opener;  // the xdg-open script on PATH; "" for none
  bool launched;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};
class LaunchOutcomeTest : public testing::TestWithParam<OutcomeCase> {};

// The caller learns whether the browser could be opened, so it can tell the user otherwise.
TEST_P(LaunchOutcomeTest, TellsWhetherTheOpenerRanAndEndedWell) {
  morvek::testing::TempDir dir;
  if (!GetParam().opener.empty()) {
    std::ofstream(dir.path() + "/xdg-open") << GetParam().opener;
    std::filesystem::permissions(dir.path() + "/xdg-open", std::filesystem::perms::owner_all);
  }
  auto told = std::make_shared<std::promise<bool>>();
  auto outcome = told->get_future();
  {
    const PathOnly path(dir.path());
    morvek::base::launch_browser("http://127.0.0.1:4568",
                                 [told](bool launched) { told->set_value(launched); });
    ASSERT_EQ(outcome.wait_for(morvek::testing::kPatience), std::future_status::ready);
  }
  EXPECT_EQ(outcome.get(), GetParam().launched);
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchOutcomeTest,
                         testing::Values(OutcomeCase{"OpenerSucceeds", "#!/bin/sh\nexit 0\n", true},
                                         OutcomeCase{"OpenerFails", "#!/bin/sh\nexit 3\n", false},
                                         OutcomeCase{"OpenerIsKilled", "#!/bin/sh\nkill -9 $$\n",
                                                     false},
                                         OutcomeCase{"NoOpenerOnPath", "", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
#endif
