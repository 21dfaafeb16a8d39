#include "llm/state.hpp"

#include <string>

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

}  // namespace
