#include <cstdio>

#include "site/routes.hpp"

int main() {
  using morvek::site::StartFailure;
  const auto failure = morvek::site::Start();
  if (!failure) return 0;
  std::fprintf(stderr, "morvek: %s\n", failure->error.text().c_str());
  // A program without its own pages is broken; anything else is this run's trouble.
  return failure->step == StartFailure::Step::kWebFolder ? 2 : 1;
}
