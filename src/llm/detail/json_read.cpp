#include "llm/detail/json_read.hpp"

#include <boost/json/error.hpp>

#include "base/utf8.hpp"

namespace morvek::llm::detail {
namespace json = boost::json;

// Boost.JSON names a bad \u escape after whichever of its two code paths read
// it, and which one runs depends on how many bytes the piece held: one name
// for them all, so the text does not depend on where the network cut the body.
std::string json_error_text(json::error_code ec) {
  if (ec == json::error::expected_hex_digit || ec == json::error::illegal_leading_surrogate ||
      ec == json::error::illegal_trailing_surrogate) {
    return "invalid \\u escape";
  }
  return ec.message();
}

json::parse_options server_json_options() {
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  return options;
}

bool read_text(const json::object& object, std::string_view key, std::string& out) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return true;
  const json::string* text = value->if_string();
  if (text == nullptr) return false;
  const std::string_view bytes(text->data(), text->size());
  out = base::is_valid_utf8(bytes) ? std::string(bytes) : base::replace_invalid_utf8(bytes);
  return true;
}

FirstValueReader::FirstValueReader() : parser_(json::storage_ptr(), server_json_options()) {}

bool FirstValueReader::feed(std::string_view piece) {
  if (complete_ || !error_.empty()) return true;
  if (!piece.empty()) empty_ = false;
  json::error_code ec;
  parser_.write_some(piece.data(), piece.size(), ec);
  if (ec) {
    error_ = json_error_text(ec);
    return true;
  }
  complete_ = parser_.done();
  return complete_;
}

base::Result<json::value> FirstValueReader::finish() {
  if (!error_.empty()) return tl::unexpected(base::Error(error_));
  if (!complete_) {
    if (empty_) return tl::unexpected(base::Error("empty body"));
    // A number at the very end is only known to be whole here.
    json::error_code ec;
    parser_.finish(ec);
    if (ec) return tl::unexpected(base::Error(json_error_text(ec)));
  }
  return parser_.release();
}

}  // namespace morvek::llm::detail
