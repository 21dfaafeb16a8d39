#pragma once

#include <string>
#include <string_view>

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "base/error.hpp"

// Strict reading of the Ollama server's JSON: a listed key that is absent or
// null leaves its field as it is, one of another JSON type makes the whole
// value unreadable, and keys not listed are ignored.
namespace morvek::llm::detail {

// Parser settings for answers from the server; text that is not valid UTF-8
// is accepted and repaired field by field.
[[nodiscard]] boost::json::parse_options server_json_options();

// The text of a parse error, the same wherever the network cut the body.
[[nodiscard]] std::string json_error_text(boost::json::error_code ec);

// Copies the text under key into out; false when it holds another type.
[[nodiscard]] bool read_text(const boost::json::object& object, std::string_view key,
                             std::string& out);

// Reads the first JSON value of a body that arrives in pieces; the bytes
// after it are never examined. The error text does not depend on where the
// body was cut.
class FirstValueReader {
 public:
  FirstValueReader();
  // Takes the next piece; true once no more bytes are needed.
  [[nodiscard]] bool feed(std::string_view piece);
  // At the end of the body: the first value, or why it could not be read.
  [[nodiscard]] base::Result<boost::json::value> finish();

 private:
  boost::json::stream_parser parser_;
  std::string error_;
  bool complete_ = false;
  bool empty_ = true;
};

}  // namespace morvek::llm::detail
