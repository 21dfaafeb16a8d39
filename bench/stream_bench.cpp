// Pieces per second and bytes per second through OllamaClient::Stream from a
// fake Ollama that sends 200,000 pieces as fast as it can.
//
//   stream_bench [benchmark flags]   in-process fake, Google Benchmark report
//   stream_bench --serve             serves the same reply for stream_once and curl; prints
//                                    the base URL, runs until stdin closes or it is terminated
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/detail/stream_reader.hpp"
#include "llm/stream.hpp"

namespace {

using morvek::llm::OllamaClient;
using morvek::llm::OllamaGenerateResponse;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Reply;

constexpr std::int64_t kPieces = 200'000;
// Network-sized HTTP chunks that cut lines anywhere, as a real connection does.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Word-sized pieces, as a model's tokens come.
std::string body_of_pieces() {
  static constexpr std::string_view kWords[] = {" the", " answer", " is",  " forty", "-two",
                                                ",",    " Привет", " мир", "\n",     " {json}"};
  std::string body;
  for (std::int64_t i = 0; i < kPieces; ++i) {
    body += FakeOllama::piece_line("bench", std::string(kWords[i % std::size(kWords)]));
  }
  body += FakeOllama::final_line("bench", 12, kPieces);
  return body;
}

Reply reply_of(const std::string& body) {
  Reply reply;
  reply.content_type = "application/x-ndjson";
  for (std::size_t at = 0; at < body.size(); at += kChunkBytes) {
    reply.chunks.push_back(Chunk{body.substr(at, kChunkBytes)});
  }
  return reply;
}

struct Totals {
  std::int64_t pieces = 0;
  bool final_seen = false;
};

std::optional<Totals> stream_from(const std::string& base_url) {
  Totals totals;
  OllamaClient client{base_url, "bench"};
  const auto end =
      client.Stream("bench", [&](std::string_view, const OllamaGenerateResponse* meta) {
        if (meta == nullptr) {
          ++totals.pieces;
        } else {
          totals.final_seen = true;
        }
      });
  if (!end) {
    std::cerr << "stream_bench: " << end.error().text() << "\n";
    return std::nullopt;
  }
  return totals;
}

const std::string& bench_body() {
  static const std::string body = body_of_pieces();
  return body;
}

void BM_Stream(benchmark::State& state) {
  FakeOllama fake;
  fake.set_reply("/api/generate", reply_of(bench_body()));
  for (auto _ : state) {
    const std::optional<Totals> totals = stream_from(fake.base_url());
    if (!totals || totals->pieces != kPieces || !totals->final_seen) {
      state.SkipWithError("the stream lost pieces");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bench_body().size()));
  state.counters["pieces_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPieces), benchmark::Counter::kIsRate);
  state.counters["body_MB"] = static_cast<double>(bench_body().size()) / 1e6;
}
BENCHMARK(BM_Stream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reader alone, fed the same bytes in network-sized pieces: what the
// stream costs beyond the transfer itself.
void BM_ReaderOnly(benchmark::State& state) {
  const std::string& body = bench_body();
  for (auto _ : state) {
    std::int64_t pieces = 0;
    const morvek::llm::ChunkCallback count = [&](std::string_view,
                                                 const OllamaGenerateResponse* meta) {
      if (meta == nullptr) ++pieces;
    };
    morvek::llm::detail::GenerateStreamReader reader(count);
    for (std::size_t at = 0; at < body.size(); at += kChunkBytes) {
      if (!reader.feed(std::string_view(body).substr(at, kChunkBytes))) break;
    }
    if (pieces != kPieces) {
      state.SkipWithError("the reader lost pieces");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["pieces_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPieces), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--serve") {
    FakeOllama fake;
    fake.set_reply("/api/generate", reply_of(bench_body()));
    fmt::print("{}\n", fake.base_url());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
