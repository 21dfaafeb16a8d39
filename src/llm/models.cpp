/*
 * Fetches a server's model list in one blocking request, parsing the body as it arrives. The two
 * callbacks leave what they saw in locals, and the checks after the call turn that into names or
 * an error. Their order matters, since an earlier outcome can leave the later values unset or
 * misleading.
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
constexpr std::string_view kTagsPath = "/api/tags";
// The longest model list read: hundreds of times a real server's.
constexpr std::size_t kMaxModelListBytes = 16 * 1024 * 1024;

}  // namespace

base::Result<std::vector<std::string>> GetModelsFromHost(const std::string& host,
                                                         const base::CancelSignal* cancel) {
  http_client::ClientRequest request;
  request.url = http_client::join_url(host, kTagsPath);
  request.limits = kTagsLimits;
  request.api_path = kTagsPath;
  const std::string shown = http_client::shown_url(request.url);

  http_client::ResponseHead head;
  detail::FirstValueReader reader;
  bool settled = false;  // the reader needs no more bytes
  std::size_t received = 0;
  const auto answer = http_client::perform(
      request,
      [&](const http_client::ResponseHead& h) {
        head = h;
        return h.status == 200;  // any other answer is rejected unread
      },
      [&](std::string_view piece) {
        // Counted before parsing, so the piece that crosses the limit never reaches the reader:
        // 16,777,216 bytes still pass, one more stops the transfer.
        received += piece.size();
        if (received > kMaxModelListBytes) return false;
        settled = reader.feed(piece);
        return !settled;
      },
      cancel);
  // A cancelled request still yields an answer, possibly with no head received, so this comes
  // before the status check. It wins even over a list already whole.
  if (answer && answer->cancelled) {
    return tl::unexpected(
        base::Error::wrap(fmt::format("ошибка запроса к {}: %w", shown), *answer->body_error));
  }
  if (!answer) {
    return tl::unexpected(
        base::Error::wrap(fmt::format("ошибка запроса к {}: %w", shown), answer.error()));
  }
  if (head.status != 200) {
    return tl::unexpected(base::Error(fmt::format("Ollama вернула статус {}", head.status_text)));
  }

  // Tested ahead of the body error, so an oversized list is reported as such and not as broken
  // JSON.
  if (received > kMaxModelListBytes) {
    return tl::unexpected(base::Error(
        fmt::format("ошибка запроса к {}: the model list passed {} MiB; the rest was not read",
                    shown, kMaxModelListBytes / (1024 * 1024))));
  }
  // A body cut short before its first value was whole fails with that break.
  if (answer->body_error && !settled) {
    return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", *answer->body_error));
  }
  // Also reached when the body ended without a break but before a whole value; judging that is
  // left to read_model_names.
  return detail::read_model_names(reader);
}

}  // namespace morvek::llm
