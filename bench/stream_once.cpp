// stream_once URL: one OllamaClient::Stream call from URL, nothing else in the
// process, so its time stands beside `curl -s -o /dev/null` for the same bytes.
// Prints the number of pieces and text bytes; fails when no final record came.
#include <cstdint>
#include <cstdio>

#include "llm/stream.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stream_once BASE_URL\n");
    return 2;
  }
  std::int64_t pieces = 0;
  std::int64_t bytes = 0;
  bool final_seen = false;
  morvek::llm::OllamaClient client{argv[1], "bench"};
  const auto end = client.Stream(
      "bench", [&](std::string_view chunk, const morvek::llm::OllamaGenerateResponse* meta) {
        if (meta != nullptr) {
          final_seen = true;
          return;
        }
        ++pieces;
        bytes += static_cast<std::int64_t>(chunk.size());
      });
  if (!end) {
    std::fprintf(stderr, "stream_once: %s\n", end.error().text().c_str());
    return 1;
  }
  std::printf("%lld pieces, %lld bytes of text\n", static_cast<long long>(pieces),
              static_cast<long long>(bytes));
  return final_seen ? 0 : 1;
}
