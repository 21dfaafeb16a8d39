#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "llm/stream.hpp"

namespace morvek::llm::detail {

// Reads the generation stream as its bytes arrive: each object is read into a
// fresh record and handed on as soon as its last byte is in, wherever the
// network split the bytes. Keys are read strictly (see json_read.hpp).
class GenerateStreamReader {
 public:
  explicit GenerateStreamReader(const ChunkCallback& callback);
  ~GenerateStreamReader();
  GenerateStreamReader(const GenerateStreamReader&) = delete;
  GenerateStreamReader& operator=(const GenerateStreamReader&) = delete;

  // Takes the next piece of the body; false once reading is over (the final
  // object, an unreadable value, or an error object).
  bool feed(std::string_view piece);
  // The server's own error, when an object of the stream carried one.
  std::optional<base::Error> take_error();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvek::llm::detail
