/*
 * Turns the body gathered by a FirstValueReader into a list of model names. read_model_names
 * finishes the reader, read_tags checks the value's shape, and the names are then moved out in
 * order. A fault at either step fails the whole call under the same error prefix, so no partial
 * list is returned.
 */
#include "llm/detail/model_list.hpp"

#include <boost/json/value.hpp>

namespace morvek::llm::detail {
namespace {
namespace json = boost::json;

// One entry of "models"; only its name is used.
struct OllamaModelEntry {
  std::string Name;
};

struct OllamaTagsResponse {
  std::vector<OllamaModelEntry> Models;
};

// Reads the tags answer strictly; the error says which part had the wrong type.
[[nodiscard]] base::Result<OllamaTagsResponse> read_tags(const json::value& value) {
  OllamaTagsResponse tags;
  // A null answer, like an absent or null "models", counts as an empty list and not as an error.
  if (value.is_null()) return tags;
  const json::object* object = value.if_object();
  if (object == nullptr) return tl::unexpected(base::Error("the answer is not an object"));
  const json::value* models = object->if_contains("models");
  if (models == nullptr || models->is_null()) return tags;
  const json::array* entries = models->if_array();
  if (entries == nullptr) return tl::unexpected(base::Error("\"models\" is not an array"));
  tags.Models.reserve(entries->size());
  for (const json::value& entry : *entries) {
    // Fresh for each entry, since read_text leaves the name untouched when the key is absent or
    // null: [{"name":"a"}, null, {}] gives "a", "" and "".
    OllamaModelEntry model;
    if (const json::object* fields = entry.if_object()) {
      if (!read_text(*fields, "name", model.Name)) {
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

base::Result<std::vector<std::string>> read_model_names(FirstValueReader& reader) {
  // This releases the parsed value from the reader, so it is done once and the result kept here.
  auto value = reader.finish();
  if (!value) return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", value.error()));
  auto tags = read_tags(*value);
  if (!tags) return tl::unexpected(base::Error::wrap("ошибка разбора JSON: %w", tags.error()));

  std::vector<std::string> names;
  names.reserve(tags->Models.size());
  for (OllamaModelEntry& model : tags->Models) names.push_back(std::move(model.Name));
  return names;
}

}  // namespace morvek::llm::detail
