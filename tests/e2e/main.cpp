// The end-to-end tests start the real binary on its fixed port. Each test process first takes a
// network of its own, before any thread starts, so that it meets neither a morvek running on the
// machine nor another test.
#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/private_network.hpp"

int main(int argc, char** argv) {
  try {
    // Where no network of its own can be had, the tests share the machine's, one at a time.
    if (const auto refusal = morvek::testing::enter_private_network()) {
      std::fprintf(stderr, "morvek_e2e: on the machine's network: %s\n", refusal->c_str());
    }
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "morvek_e2e: %s\n", e.what());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
