// The generation stream reader against itself: a reply fed whole, cut at the
// points the input names ("<offsets>\n<reply>"), and in pieces of a byte or a
// few must give the same callback calls and the same end, whatever the bytes.
// And a stream that a JSON library writes from random records, some keys absent,
// null or of the wrong type, reads as those records say it must.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/utf8.hpp"
#include "check.hpp"
#include "llm/detail/stream_reader.hpp"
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

using morvek::llm::detail::ReadEnding;

struct Outcome {
  std::vector<Call> calls;
  bool body_ran_out = false;  // the reader never said it was done
  ReadEnding ending = ReadEnding::kOpen;
  std::string detail;  // the server's error text, or why the data was unreadable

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
  out.ending = reader.ending();
  out.detail = reader.detail();
  return out;
}

void check_calls(const Outcome& out) {
  using morvek::base::is_valid_utf8;
  for (std::size_t i = 0; i < out.calls.size(); ++i) {
    const Call& call = out.calls[i];
    if (call.meta) {
      // The final call: empty text, the last call, and only with the final ending.
      FUZZ_CHECK(call.chunk.empty() && call.meta->Done && i + 1 == out.calls.size());
      FUZZ_CHECK(out.ending == ReadEnding::kFinal);
    } else {
      FUZZ_CHECK(!call.chunk.empty() && is_valid_utf8(call.chunk));
    }
  }
  if (out.ending == ReadEnding::kFinal) {
    FUZZ_CHECK(!out.calls.empty() && out.calls.back().meta);
    FUZZ_CHECK(is_valid_utf8(out.calls.back().meta->Model) &&
               is_valid_utf8(out.calls.back().meta->CreatedAt));
  }
  // Reading stops exactly when an ending is known; only an error or a rejection says why.
  FUZZ_CHECK(out.body_ran_out == (out.ending == ReadEnding::kOpen));
  const bool explained =
      out.ending == ReadEnding::kServerError || out.ending == ReadEnding::kUnreadable;
  FUZZ_CHECK(explained != out.detail.empty() && is_valid_utf8(out.detail));
}

// Writes a stream object by object, each listed key absent, null, of its own
// type or of another, and says what the reader must make of it.
class StreamWriter {
 public:
  explicit StreamWriter(FuzzedDataProvider& provider) : provider_(provider) {}

  // Adds one object; false once the reader must have stopped.
  bool add(std::string& body, Outcome& want) {
    boost::json::object object;
    OllamaGenerateResponse record;
    text_key(object, "model", record.Model);
    text_key(object, "created_at", record.CreatedAt);
    text_key(object, "response", record.Response);
    switch (pick()) {
      case kAbsent:
        break;
      case kNull:
        object["done"] = nullptr;
        break;
      case kWrong:
        object["done"] = "true";
        reject(R"("done" is not true or false)");
        break;
      default:
        object["done"] = record.Done = provider_.ConsumeBool();
    }
    count_key(object, "prompt_eval_count", record.PromptEvalCount);
    count_key(object, "eval_count", record.EvalCount);
    std::string error;
    switch (pick()) {
      case kAbsent:
        break;
      case kNull:
        object["error"] = nullptr;
        break;
      case kWrong:
        object["error"] = boost::json::array{1, "x"};
        break;  // not a text: no error
      default:
        object["error"] = error = provider_.ConsumeRandomLengthString(16);
    }
    // Listed keys deeper down are not the record's.
    if (provider_.ConsumeBool()) object["details"] = {{"response", 5}, {"done", "no"}};
    body += boost::json::serialize(object);
    body += std::array{"", "\n", " \r\n\t"}[provider_.ConsumeIntegralInRange(0, 2)];

    if (!rejection_.empty()) {
      want.ending = ReadEnding::kUnreadable;
      want.detail = rejection_;
      return false;
    }
    if (!error.empty()) {
      want.ending = ReadEnding::kServerError;
      want.detail = morvek::base::replace_invalid_utf8(error);
      return false;
    }
    if (!record.Response.empty()) want.calls.push_back({record.Response, std::nullopt});
    if (!record.Done) return true;
    want.calls.push_back({"", record});
    want.ending = ReadEnding::kFinal;
    return false;
  }

 private:
  enum Pick { kAbsent, kNull, kWrong, kOwn };

  // Mostly a value of the key's own type, so that streams go on for a while.
  Pick pick() {
    const int p = provider_.ConsumeIntegralInRange(0, 15);
    return p < kOwn ? static_cast<Pick>(p) : kOwn;
  }

  // Picks how the key is written; an absent or null key is written here, and
  // reads as empty, false or 0.
  Pick start_key(boost::json::object& object, const char* key) {
    const Pick p = pick();
    if (p == kNull) object[key] = nullptr;
    return p;
  }

  // The reader rejects the object at its first key of the wrong type.
  void reject(std::string why) {
    if (rejection_.empty()) rejection_ = std::move(why);
  }

  void text_key(boost::json::object& object, const char* key, std::string& field) {
    const Pick p = start_key(object, key);
    if (p == kWrong) {
      object[key] = boost::json::object{};
      reject(fmt::format(R"("{}" is not a text)", key));
    } else if (p == kOwn) {
      const std::string text = provider_.ConsumeRandomLengthString(32);
      object[key] = text;
      field = morvek::base::replace_invalid_utf8(text);
    }
  }

  void count_key(boost::json::object& object, const char* key, std::int64_t& field) {
    const Pick p = start_key(object, key);
    if (p == kWrong) {
      // 5.0 and a count past the signed range are not counts either.
      object[key] = provider_.ConsumeBool() ? boost::json::value(5.0)
                                            : boost::json::value(std::uint64_t{1} << 63);
      reject(fmt::format(R"("{}" is not a count)", key));
    } else if (p == kOwn) {
      object[key] = field = provider_.ConsumeIntegral<std::int64_t>();
    }
  }

  FuzzedDataProvider& provider_;
  std::string rejection_;  // why the reader must reject what was written; "" while readable
};

void check_written_stream(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  StreamWriter writer(provider);
  std::string body;
  Outcome want;
  bool going = true;
  while (going && provider.remaining_bytes() > 0 && body.size() < 16384) {
    going = writer.add(body, want);
  }
  want.body_ran_out = going;
  // Once the reader has stopped, what follows is never examined.
  if (!going) body += R"({"response":"after the end","done":true})";

  const Outcome whole = read_stream(body, {});
  FUZZ_CHECK(whole == want);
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
