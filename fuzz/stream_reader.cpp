// The generation stream reader against itself: a reply fed whole, cut at the
// points the input names, and one byte at a time must give the same callback
// calls and the same end. A stream written by a JSON library reads back as
// the pieces it was written from.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/json_write.hpp"
#include "check.hpp"
#include "llm/stream_reader.hpp"
#include "pieces.hpp"

namespace {
using morvek::llm::OllamaGenerateResponse;

struct Call {
  std::string chunk;
  std::optional<OllamaGenerateResponse> meta;

  bool operator==(const Call& o) const {
    if (chunk != o.chunk || meta.has_value() != o.meta.has_value()) return false;
    if (!meta) return true;
    return meta->Model == o.meta->Model && meta->CreatedAt == o.meta->CreatedAt &&
           meta->Response == o.meta->Response && meta->Done == o.meta->Done &&
           meta->PromptEvalCount == o.meta->PromptEvalCount && meta->EvalCount == o.meta->EvalCount;
  }
};

struct Outcome {
  std::vector<Call> calls;
  bool body_ran_out = false;  // the reader never said it was done
  std::optional<std::string> error;

  bool operator==(const Outcome&) const = default;
};

Outcome read_stream(std::string_view body, const std::vector<std::size_t>& cuts) {
  Outcome out;
  const morvek::llm::ChunkCallback callback = [&](std::string_view chunk,
                                                  const OllamaGenerateResponse* meta) {
    out.calls.push_back({std::string(chunk), meta ? std::optional(*meta) : std::nullopt});
  };
  morvek::llm::detail::GenerateStreamReader reader(callback);
  out.body_ran_out =
      morvek::fuzz::feed_pieces(body, cuts, [&](std::string_view p) { return reader.feed(p); });
  if (auto error = reader.take_error()) out.error = error->text();
  return out;
}

void check_calls(const Outcome& out) {
  using morvek::base::is_valid_utf8;
  for (std::size_t i = 0; i < out.calls.size(); ++i) {
    const Call& call = out.calls[i];
    if (call.meta) {
      // The final call: empty text, the last call, and never beside an error.
      FUZZ_CHECK(call.chunk.empty() && call.meta->Done && i + 1 == out.calls.size());
      FUZZ_CHECK(!out.error && !out.body_ran_out);
      FUZZ_CHECK(is_valid_utf8(call.meta->Model) && is_valid_utf8(call.meta->CreatedAt));
    } else {
      FUZZ_CHECK(!call.chunk.empty() && is_valid_utf8(call.chunk));
    }
  }
  if (out.error) FUZZ_CHECK(!out.body_ran_out && is_valid_utf8(*out.error));
}

// A stream of random pieces, as the server writes it, ends in a final record.
void check_written_stream(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string body;
  std::vector<Call> want;
  while (provider.remaining_bytes() > 2 && want.size() < 64) {
    const std::string piece = provider.ConsumeRandomLengthString(64);
    body += boost::json::serialize(boost::json::object{{"model", "m"}, {"response", piece}});
    body += provider.ConsumeBool() ? "\n" : " \r\n";
    if (!piece.empty()) want.push_back({morvek::base::replace_invalid_utf8(piece), std::nullopt});
  }
  const auto prompt_tokens = provider.ConsumeIntegral<std::int64_t>();
  const auto answer_tokens = provider.ConsumeIntegral<std::int64_t>();
  body += boost::json::serialize(boost::json::object{
      {"done", true}, {"prompt_eval_count", prompt_tokens}, {"eval_count", answer_tokens}});
  OllamaGenerateResponse final_record;
  final_record.Done = true;
  final_record.PromptEvalCount = prompt_tokens;
  final_record.EvalCount = answer_tokens;
  want.push_back({"", final_record});

  const Outcome whole = read_stream(body, {});
  FUZZ_CHECK(whole.calls == want && !whole.error && !whole.body_ran_out);
  FUZZ_CHECK(read_stream(body, morvek::fuzz::small_pieces(body)) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvek::fuzz::CutInput input = morvek::fuzz::read_cut_input(data, size);
  const Outcome whole = read_stream(input.body, {});
  check_calls(whole);
  FUZZ_CHECK(read_stream(input.body, input.cuts) == whole);
  FUZZ_CHECK(read_stream(input.body, morvek::fuzz::small_pieces(input.body)) == whole);
  check_written_stream(data, size);
  return 0;
}
