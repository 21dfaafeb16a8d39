#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "llm/stream.hpp"

namespace morvek::llm::detail {

// How reading the stream has ended so far.
enum class ReadEnding {
  kOpen,         // more is wanted: no final object, no error, nothing unreadable yet
  kFinal,        // the final object has been handed on
  kServerError,  // an object carried the server's "error" text
  kUnreadable,   // malformed JSON, a value that is not an object, or a key of the wrong type
  kTooLong,      // the answer's text reached its bound; what fitted has been handed on
};

// The longest error text of the server that is kept; a longer one is cut, with a mark.
inline constexpr std::size_t kMaxErrorTextBytes = 64 * 1024;

// Reads the generation stream as its bytes arrive: each object is read into a
// fresh record and handed on as soon as its last byte is in, wherever the
// network split the bytes. Keys are read strictly (see json_read.hpp).
class GenerateStreamReader {
 public:
  // At most text_limit bytes of answer text are handed on, cut where a character ends.
  explicit GenerateStreamReader(const ChunkCallback& callback,
                                std::size_t text_limit = kMaxAnswerBytes);
  ~GenerateStreamReader();
  GenerateStreamReader(const GenerateStreamReader&) = delete;
  GenerateStreamReader& operator=(const GenerateStreamReader&) = delete;

  // Takes the next piece of the body; false once reading is over (the final
  // object, an unreadable value, an error object, or the answer's bound met).
  [[nodiscard]] bool feed(std::string_view piece);
  // How reading has ended; kOpen while more is wanted.
  [[nodiscard]] ReadEnding ending() const;
  // The server's error text (kServerError) or why the data could not be read
  // (kUnreadable), the same wherever the network cut the body; else empty.
  [[nodiscard]] const std::string& detail() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvek::llm::detail
