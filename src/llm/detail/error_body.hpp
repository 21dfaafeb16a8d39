#pragma once

// The former name of answer_error.hpp, kept only while src/llm/stream.cpp still includes it;
// goes once that file names answer_error.
#include "llm/detail/answer_error.hpp"

namespace morvek::llm::detail {

[[nodiscard]] inline base::Error refusal_error(std::string_view status_text,
                                               FirstValueReader& reader) {
  return answer_error(status_text, reader);
}

}  // namespace morvek::llm::detail
