#include "llm/stream.hpp"

#include <array>
#include <exception>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/stream_parser.hpp>
#include <fmt/format.h>

#include "base/json_write.hpp"
#include "http/client.hpp"
#include "llm/json_read.hpp"
#include "llm/state.hpp"

namespace morvek::llm {
namespace {
namespace json = boost::json;

// A generation may think for minutes before its first piece; only a server
// that has gone silent for ten minutes is given up on.
constexpr http::ClientLimits kGenerateLimits{.connect_ms = 10'000, .total_ms = 0, .idle_s = 600};
// How much of a refusal's body is read for the server's message.
constexpr std::size_t kMaxRefusalBytes = 64 * 1024;

// Reads one object into a fresh record; false when a listed key holds
// another type. server_error receives a non-empty "error" text.
bool read_generate_response(const json::value& value, OllamaGenerateResponse& record,
                            std::string& server_error) {
  if (value.is_null()) return true;
  const json::object* object = value.if_object();
  if (object == nullptr) return false;
  if (!detail::read_text(*object, "model", record.Model) ||
      !detail::read_text(*object, "created_at", record.CreatedAt) ||
      !detail::read_text(*object, "response", record.Response) ||
      !detail::read_flag(*object, "done", record.Done) ||
      !detail::read_count(*object, "prompt_eval_count", record.PromptEvalCount) ||
      !detail::read_count(*object, "eval_count", record.EvalCount)) {
    return false;
  }
  if (const json::value* error = object->if_contains("error")) {
    if (const json::string* text = error->if_string()) server_error.assign(text->data(), text->size());
  }
  return true;
}

// Reads the stream of objects as its bytes arrive and hands each one on as
// soon as it is whole, wherever the network split the bytes.
class GenerateStreamReader {
 public:
  explicit GenerateStreamReader(const ChunkCallback& callback)
      : callback_(callback),
        arena_(first_block_.data(), first_block_.size()),
        parser_(json::storage_ptr(), detail::server_json_options()) {
    // The constructor's storage is the parser's scratch space; the values'
    // storage is set here.
    parser_.reset(json::storage_ptr(&arena_));
  }

  // Takes the next piece of the body; false once reading is over.
  bool feed(std::string_view piece) {
    while (!piece.empty()) {
      json::error_code ec;
      const std::size_t used = parser_.write_some(piece.data(), piece.size(), ec);
      if (ec) return false;  // unreadable: the stream ends here, quietly
      piece.remove_prefix(used);
      if (!parser_.done()) continue;
      const bool more = handle(parser_.release());
      // Each object's memory is reused for the next one.
      arena_.release();
      parser_.reset(json::storage_ptr(&arena_));
      if (!more) return false;
    }
    return true;
  }

  std::optional<base::Error> take_error() { return std::move(server_error_); }

 private:
  bool handle(const json::value& value) {
    OllamaGenerateResponse record;
    std::string server_error;
    if (!read_generate_response(value, record, server_error)) return false;
    if (!server_error.empty()) {
      server_error_ = base::Error("Ollama вернула ошибку: " + server_error);
      return false;
    }
    if (!record.Response.empty()) callback_(record.Response, nullptr);
    if (record.Done) {
      callback_({}, &record);
      return false;  // nothing after the final object is examined
    }
    return true;
  }

  const ChunkCallback& callback_;
  std::array<unsigned char, 4096> first_block_;
  json::monotonic_resource arena_;
  json::stream_parser parser_;
  std::optional<base::Error> server_error_;
};

// The error for an answer other than 200, with the server's own message
// when its body is an object holding an "error" text.
base::Error refusal_error(const http::ResponseHead& head, detail::FirstValueReader& reader) {
  std::string text = fmt::format("Ollama вернула статус {}", head.status_text);
  if (auto value = reader.finish(); value && value->is_object()) {
    const json::value* message = value->as_object().if_contains("error");
    if (message != nullptr && message->is_string() && !message->get_string().empty()) {
      text += ": ";
      text += message->get_string();
    }
  }
  return base::Error(std::move(text));
}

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
    const Endpoint active = ReadEndpoint();
    if (Host.empty()) Host = active.Host;
    if (Model.empty()) Model = active.Model;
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
  GenerateStreamReader reader(callback);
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
  if (head.status != 200) return refusal_error(head, refusal_reader);
  // A body that broke off ends the stream like its end would.
  return reader.take_error();
}

}  // namespace morvek::llm
