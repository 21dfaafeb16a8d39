/*
 * Builds one error from a status and the body, which it finishes reading.
 */
#include "llm/detail/answer_error.hpp"

#include <string>

#include <fmt/format.h>

namespace morvek::llm::detail {

base::Error answer_error(std::string_view status_text, FirstValueReader& reader) {
  std::string text = fmt::format("Ollama вернула статус {}", status_text);
  std::string message;
  // An absent or null "error" also reads as success, with message left empty, hence the last test.
  if (auto value = reader.finish(); value && value->is_object() &&
                                    read_text(value->as_object(), "error", message) &&
                                    !message.empty()) {
    text += ": " + message;
  }
  return base::Error(std::move(text));
}

}  // namespace morvek::llm::detail
