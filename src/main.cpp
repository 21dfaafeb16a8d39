#include <cstdio>

#include "base/freed_memory.hpp"
#include "site/start.hpp"

int main() {
  using morvek::site::StartFailure;
  morvek::base::give_back_freed_memory();
  const auto failure = morvek::site::Start();
  if (!failure) return 0;
  std::fprintf(stderr, "morvek: %s\n", failure->error.text().c_str());
  // A program without its own pages is broken; anything else is this run's trouble.
  return failure->step == StartFailure::Step::kWebFolder ? 2 : 1;
}
