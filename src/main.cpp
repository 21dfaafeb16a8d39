#include <cstdio>

#include "server/server.hpp"

int main() {
  using morvek::server::StartFailure;
  const auto failure = morvek::server::Start();
  if (!failure) return 0;
  std::fprintf(stderr, "morvek: %s\n", failure->error.text().c_str());
  // A program without its own pages is broken; anything else is this run's trouble.
  return failure->step == StartFailure::Step::kWebFolder ? 2 : 1;
}
