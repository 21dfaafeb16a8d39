#include "llm/json_read.hpp"

#include "base/json_write.hpp"

namespace morvek::llm::detail {
namespace json = boost::json;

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
    error_ = ec.message();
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
    if (ec) return tl::unexpected(base::Error(ec.message()));
  }
  return parser_.release();
}

}  // namespace morvek::llm::detail
