#include <cstdio>

#include "server/server.hpp"

int main() {
  if (const auto error = morvek::server::Start()) {
    std::fprintf(stderr, "morvek: %s\n", error->text().c_str());
    return 1;
  }
  return 0;
}
