#include "llm/stream.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/json_write.hpp"
#include "http_client/client.hpp"
#include "http_client/url.hpp"
#include "llm/detail/answer_error.hpp"
#include "llm/detail/json_read.hpp"
#include "llm/detail/stream_reader.hpp"

namespace morvek::llm {
namespace {

// A generation may think for minutes before its first piece; only a server
// that has gone silent for ten minutes is given up on.
constexpr http_client::ClientLimits kGenerateLimits{
    .connect_ms = 10'000, .total_ms = 0, .idle_s = 600};
constexpr std::string_view kGeneratePath = "/api/generate";
// How much of an error answer's body is read for the server's message.
constexpr std::size_t kMaxErrorAnswerBytes = 64 * 1024;

// What the reader and the transport saw, as the stream's end.
[[nodiscard]] base::Result<StreamEnd> ending_of(const detail::GenerateStreamReader& reader,
                                                const std::optional<base::Error>& body_error) {
  switch (reader.ending()) {
    case detail::ReadEnding::kFinal:
      return StreamEnd{};
    case detail::ReadEnding::kServerError:
      return tl::unexpected(base::Error("Ollama вернула ошибку: " + reader.detail()));
    case detail::ReadEnding::kUnreadable:
      return StreamEnd{StreamEnding::kUnreadable,
                       base::Error("unreadable data in the stream: " + reader.detail())};
    case detail::ReadEnding::kTooLong:
      return StreamEnd{StreamEnding::kEndedEarly,
                       base::Error(fmt::format("the answer passed {} MiB; the rest was not read",
                                               kMaxAnswerBytes / (1024 * 1024)))};
    case detail::ReadEnding::kOpen:
      break;
  }
  // The transport's cause when the body broke off; else it just ended.
  return StreamEnd{
      StreamEnding::kEndedEarly,
      body_error ? *body_error : base::Error("the body ended before the final object")};
}

}  // namespace

base::Result<StreamEnd> OllamaClient::Stream(std::string_view prompt, const ChunkCallback& callback,
                                             const base::CancelSignal* cancel) {
  if (Host.empty() || Model.empty()) {
    const Endpoint from = active ? active->read() : Endpoint{kDefaultHost, kDefaultModel};
    if (Host.empty()) Host = from.host;
    if (Model.empty()) Model = from.model;
  }

  http_client::ClientRequest request;
  request.method = "POST";
  request.url = http_client::join_url(Host, kGeneratePath);
  request.api_path = kGeneratePath;
  request.content_type = "application/json";
  request.limits = kGenerateLimits;
  GenerateRequestBody body(Model, prompt, true);
  request.source = &body;

  http_client::ResponseHead head;
  detail::GenerateStreamReader reader(callback);
  detail::FirstValueReader error_reader;
  std::size_t error_bytes = 0;
  const auto answer = http_client::perform(
      request,
      [&](const http_client::ResponseHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view piece) {
        if (head.status == 200) return reader.feed(piece);
        error_bytes += piece.size();
        return !error_reader.feed(piece) && error_bytes < kMaxErrorAnswerBytes;
      },
      cancel);
  if (!answer) {
    return tl::unexpected(base::Error::wrap(
        fmt::format("ошибка запроса к {}: %w", http_client::shown_url(Host)), answer.error()));
  }
  // Nobody waits for the answer any more: what arrived is a cut-off answer, even
  // before the head or within an error answer, unless the final object made it whole.
  if (answer->cancelled && reader.ending() != detail::ReadEnding::kFinal) {
    return StreamEnd{StreamEnding::kEndedEarly, answer->body_error};
  }
  if (head.status != 200) {
    return tl::unexpected(detail::answer_error(head.status_text, error_reader));
  }
  return ending_of(reader, answer->body_error);
}

}  // namespace morvek::llm
