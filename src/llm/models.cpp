/*
 * Asks a host for /api/tags and turns the first JSON value of the answer into a list of names.
 * During the transfer the callbacks only keep the head and feed the body to a reader, piece by
 * piece. The outcome is judged afterwards, in this order: cancelled, failed, wrong status, broken
 * body, and last what the reader holds.
 */
#include "llm/models.hpp"

#include <fmt/format.h>

#include "http_client/client.hpp"
#include "http_client/url.hpp"
#include "llm/detail/json_read.hpp"
#include "llm/detail/model_list.hpp"

namespace morvek::llm {
namespace {

constexpr http_client::ClientLimits kTagsLimits{
    .connect_ms = 5'000, .total_ms = 30'000, .idle_s = 0};

}  // namespace

base::Result<std::vector<std::string>> GetModelsFromHost(const std::string& host,
                                                         const base::CancelSignal* cancel) {
  http_client::ClientRequest request;
  request.url = http_client::join_url(host, "/api/tags");
  request.limits = kTagsLimits;

  http_client::ResponseHead head;
  detail::FirstValueReader reader;
  bool settled = false;  // the reader needs no more bytes
  const auto answer = http_client::perform(
      request,
      [&](const http_client::ResponseHead& h) {
        head = h;
        return h.status == 200;  // any other answer is rejected unread
      },
      [&](std::string_view piece) {
        // True on a parse error too, so malformed JSON also ends the transfer, and a break in the
        // body cannot hide the reader's error.
        settled = reader.feed(piece);
        return !settled;
      },
      cancel);
  // Tested before the status, since a cancelled request may have no head yet.
  if (answer && answer->cancelled) {
    return tl::unexpected(base::Error::wrap(fmt::format("ошибка запроса к {}: %w", request.url),
                                            *answer->body_error));
  }
  if (!answer) {
    return tl::unexpected(
        base::Error::wrap(fmt::format("ошибка запроса к {}: %w", request.url), answer.error()));
  }
  if (head.status != 200) {
    return tl::unexpected(base::Error(fmt::format("Ollama вернула статус {}", head.status_text)));
  }

  // A body cut short before its first value was whole fails with that break.
  if (answer->body_error && !settled) {
    return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", *answer->body_error));
  }
  return detail::read_model_names(reader);
}

}  // namespace morvek::llm
