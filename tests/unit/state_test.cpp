#include "llm/state.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fresh_state.hpp"

namespace {

using namespace morvek::llm;

// The endpoint is process-wide: each test starts from the defaults and leaves them, since the
// tests share one process when the binary runs directly.
class ActiveEndpointTest : public testing::Test {
 protected:
  morvek::testing::FreshState fresh_;
};

TEST_F(ActiveEndpointTest, StartsFromDefaults) {
  EXPECT_EQ(read_active_host(), "http://127.0.0.1:11434");
  EXPECT_EQ(read_active_model(), "mistral:7b");
  const Endpoint both = read_endpoint();
  EXPECT_EQ(both.host, "http://127.0.0.1:11434");
  EXPECT_EQ(both.model, "mistral:7b");
}

TEST_F(ActiveEndpointTest, StoresEitherOrBoth) {
  store_endpoint(std::nullopt, "llama3:8b");
  EXPECT_EQ(read_active_host(), kDefaultHost);
  EXPECT_EQ(read_active_model(), "llama3:8b");

  store_endpoint("http://other:1", std::nullopt);
  EXPECT_EQ(read_active_host(), "http://other:1");
  EXPECT_EQ(read_active_model(), "llama3:8b");

  // Stored as given: no trimming, no test of the scheme.
  store_endpoint(" host/ ", "m");
  EXPECT_EQ(read_endpoint().host, " host/ ");
  EXPECT_EQ(read_endpoint().model, "m");
}

TEST_F(ActiveEndpointTest, ReadersNeverSeeHalfASelection) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string n = std::to_string(i % 2);
      store_endpoint("host" + n, "model" + n);
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const Endpoint e = read_endpoint();
        if (e.host.back() != e.model.back() && e.host != kDefaultHost) ++torn;
      }
    });
  }
  for (auto& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
