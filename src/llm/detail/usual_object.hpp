#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvek::llm::detail {

// One object of the generation stream as read: its texts are views, of the bytes read or of a
// buffer the reader keeps, valid until the next object is read.
struct StreamObject {
  std::string_view model, created_at, response, error;
  bool done = false;
  std::int64_t prompt_eval_count = 0;
  std::int64_t eval_count = 0;
};

// The stream reader's fast path: when `bytes` start with a whole object of the shape nearly
// every object of a generation has, {"model":"…","created_at":"…","response":"…","done":false}
// with no blank and the model and time needing no decoding, reads it into `out` as the general
// parser would (the response decoded and repaired into `own` where it must be) and returns the
// bytes used through its closing brace; else returns 0, having read nothing.
[[nodiscard]] std::size_t read_usual_object(std::string_view bytes, StreamObject& out,
                                            std::string& own);

}  // namespace morvek::llm::detail
