#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "http_client/client.hpp"
#include "llm/state.hpp"

namespace morvek::llm {

// The most answer text one generation hands on: far above any real answer, it keeps a server
// that streams without end from filling memory. What arrived up to it is the cut-off answer.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;

// One object of the generation stream; the final one (Done) carries the counts.
struct OllamaGenerateResponse {
  std::string Model;
  std::string CreatedAt;  // as the server sent it
  std::string Response;   // the next piece of the answer; may be empty
  bool Done = false;
  std::int64_t PromptEvalCount = 0;
  std::int64_t EvalCount = 0;
};

// Takes each piece of the answer (meta null), then once the final record
// (chunk empty). The record lives only during the call.
using ChunkCallback =
    std::function<void(std::string_view chunk, const OllamaGenerateResponse* meta)>;

// The body of one generation request.
struct ollamaGenerateRequest {
  std::string Model;
  std::string Prompt;
  bool Stream = true;
};

// The request body: one compact object and a line feed.
[[nodiscard]] std::string encode_generate_request(const ollamaGenerateRequest& request);

// The same body, written as it is sent: a prompt escapes to up to six bytes a byte, so a large
// one is never encoded whole. The texts are the caller's and must outlive it.
class GenerateRequestBody final : public http_client::BodySource {
 public:
  GenerateRequestBody(std::string_view model, std::string_view prompt, bool stream);
  [[nodiscard]] std::uint64_t size() const override { return size_; }
  void restart() override;
  std::size_t read(std::span<char> out) override;

 private:
  void refill();

  std::string_view prompt_;
  std::string head_, tail_;  // the object around the prompt's escaped text
  std::uint64_t size_ = 0;
  enum class Part { kHead, kPrompt, kTail, kDone } part_ = Part::kHead;
  std::size_t next_ = 0;   // the prompt's next byte to escape
  std::string piece_;      // written and not yet read
  std::size_t taken_ = 0;  // of piece_
};

// How an answered generation stream came to its end.
enum class StreamEnding {
  kFinal,       // its final object arrived (done true)
  kEndedEarly,  // the body ended, broke off or was cancelled before the final object
  kUnreadable,  // the body held data that is not the stream, such as a proxy's HTML page
};

// The end of a stream that the server answered; the pieces have gone to the callback.
struct StreamEnd {
  StreamEnding ending = StreamEnding::kFinal;
  std::optional<base::Error> cause;  // why it ended before its final object; none with it
};

struct OllamaClient {
  std::string Host;   // empty: the active host
  std::string Model;  // empty: the active model
  // The endpoint an empty field is filled from; none: the defaults an endpoint starts from.
  const ActiveEndpoint* active = nullptr;

  // Sends prompt for generation and hands the answer to callback as it
  // arrives, on this thread; fills an empty Host or Model from `active` first.
  // An error means the request failed, the server refused it,
  // or an object of the stream carried the server's error; otherwise how the
  // stream ended. Once `cancel` (when given) is set, the request is abandoned
  // and the stream ends early, whatever had arrived, its cause saying "cancelled".
  [[nodiscard]] base::Result<StreamEnd> Stream(std::string_view prompt,
                                               const ChunkCallback& callback,
                                               const base::CancelSignal* cancel = nullptr);
};

}  // namespace morvek::llm
