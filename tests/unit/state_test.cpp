/*
 * Checks the host and model that ActiveEndpoint starts with, and that store() replaces just the
 * values it is given, as seen through host(), model() and the pair from read().
 */
#include "llm/state.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace morvek::llm;

TEST(ActiveEndpointTest, StartsFromDefaults) {
  const ActiveEndpoint endpoint;
  EXPECT_EQ(endpoint.host(), "http://127.0.0.1:11434");
  EXPECT_EQ(endpoint.model(), "mistral:7b");
  const Endpoint both = endpoint.read();
  EXPECT_EQ(both.host, "http://127.0.0.1:11434");
  EXPECT_EQ(both.model, "mistral:7b");
}

TEST(ActiveEndpointTest, StoresEitherOrBoth) {
  ActiveEndpoint endpoint;
  endpoint.store(std::nullopt, "llama3:8b");
  EXPECT_EQ(endpoint.host(), kDefaultHost);
  EXPECT_EQ(endpoint.model(), "llama3:8b");

  // The model is left out here, so the one stored above must survive.
  endpoint.store("http://other:1", std::nullopt);
  EXPECT_EQ(endpoint.host(), "http://other:1");
  EXPECT_EQ(endpoint.model(), "llama3:8b");

  // Stored as given: no trimming, no test of the scheme.
  endpoint.store(" host/ ", "m");
  EXPECT_EQ(endpoint.read().host, " host/ ");
  EXPECT_EQ(endpoint.read().model, "m");
}

}  // namespace
