#include "llm/stream.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/json_write.hpp"
#include "http/client.hpp"
#include "llm/error_body.hpp"
#include "llm/json_read.hpp"
#include "llm/state.hpp"
#include "llm/stream_reader.hpp"

namespace morvek::llm {
namespace {

// A generation may think for minutes before its first piece; only a server
// that has gone silent for ten minutes is given up on.
constexpr http::ClientLimits kGenerateLimits{.connect_ms = 10'000, .total_ms = 0, .idle_s = 600};
// How much of a refusal's body is read for the server's message.
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;

}  // namespace

std::string encode_generate_request(const ollamaGenerateRequest& request) {
  return base::JsonObjectWriter()
      .add_string("model", request.Model)
      .add_string("prompt", request.Prompt)
      .add_bool("stream", request.Stream)
      .finish_line();
}

std::optional<base::Error> OllamaClient::Stream(std::string_view prompt,
                                                const ChunkCallback& callback) {
  if (Host.empty() || Model.empty()) {
    const Endpoint active = read_endpoint();
    if (Host.empty()) Host = active.host;
    if (Model.empty()) Model = active.model;
  }

  http::ClientRequest request;
  request.method = "POST";
  request.url = Host + "/api/generate";
  request.content_type = "application/json";
  request.limits = kGenerateLimits;
  try {
    request.body = encode_generate_request({Model, std::string(prompt), true});
  } catch (const std::exception& e) {  // out of memory for a huge prompt
    return base::Error::wrap("ошибка кодирования запроса: %w", base::Error(e.what()));
  }

  http::ResponseHead head;
  detail::GenerateStreamReader reader(callback);
  detail::FirstValueReader refusal_reader;
  std::size_t refusal_bytes = 0;
  const auto answer = http::perform(
      request,
      [&](const http::ResponseHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view piece) {
        if (head.status == 200) return reader.feed(piece);
        refusal_bytes += piece.size();
        return !refusal_reader.feed(piece) && refusal_bytes < kMaxRefusalBytes;
      });
  if (!answer) {
    return base::Error::wrap(fmt::format("ошибка запроса к {}: %w", Host), answer.error());
  }
  if (head.status != 200) return detail::refusal_error(head.status_text, refusal_reader);
  // A body that broke off ends the stream like its end would.
  return reader.take_error();
}

}  // namespace morvek::llm
