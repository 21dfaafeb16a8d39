#include "llm/models.hpp"

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "http/client.hpp"
#include "llm/json_read.hpp"

namespace morvek::llm {
namespace {
namespace json = boost::json;

constexpr http::ClientLimits kTagsLimits{.connect_ms = 5'000, .total_ms = 30'000, .idle_s = 0};

// One entry of "models"; only its name is used.
struct OllamaModelEntry {
  std::string Name;
};

struct OllamaTagsResponse {
  std::vector<OllamaModelEntry> Models;
};

// Reads the tags answer strictly; the error says which part had the wrong type.
base::Result<OllamaTagsResponse> read_tags(const json::value& value) {
  OllamaTagsResponse tags;
  if (value.is_null()) return tags;
  const json::object* object = value.if_object();
  if (object == nullptr) return tl::unexpected(base::Error("the answer is not an object"));
  const json::value* models = object->if_contains("models");
  if (models == nullptr || models->is_null()) return tags;
  const json::array* entries = models->if_array();
  if (entries == nullptr) return tl::unexpected(base::Error("\"models\" is not an array"));
  tags.Models.reserve(entries->size());
  for (const json::value& entry : *entries) {
    OllamaModelEntry model;
    if (const json::object* fields = entry.if_object()) {
      if (!detail::read_text(*fields, "name", model.Name)) {
        return tl::unexpected(base::Error("\"name\" of a model is not a text"));
      }
    } else if (!entry.is_null()) {
      return tl::unexpected(base::Error("an entry of \"models\" is not an object"));
    }
    tags.Models.push_back(std::move(model));
  }
  return tags;
}

}  // namespace

base::Result<std::vector<std::string>> GetModelsFromHost(const std::string& host) {
  http::ClientRequest request;
  request.url = host + "/api/tags";
  request.limits = kTagsLimits;

  http::ResponseHead head;
  detail::FirstValueReader reader;
  bool settled = false;  // the reader needs no more bytes
  const auto answer = http::perform(
      request,
      [&](const http::ResponseHead& h) {
        head = h;
        return h.status == 200;  // any other answer is refused unread
      },
      [&](std::string_view piece) {
        settled = reader.feed(piece);
        return !settled;
      });
  if (!answer) {
    return tl::unexpected(
        base::Error::wrap(fmt::format("ошибка запроса к {}/api/tags: %w", host), answer.error()));
  }
  if (head.status != 200) {
    return tl::unexpected(base::Error(fmt::format("Ollama вернула статус {}", head.status_text)));
  }

  // A body cut short before its first value was whole fails with that break.
  if (answer->body_error && !settled) {
    return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", *answer->body_error));
  }
  auto value = reader.finish();
  if (!value) return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", value.error()));
  auto tags = read_tags(*value);
  if (!tags) return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", tags.error()));

  std::vector<std::string> names;
  names.reserve(tags->Models.size());
  for (OllamaModelEntry& model : tags->Models) names.push_back(std::move(model.Name));
  return names;
}

}  // namespace morvek::llm
