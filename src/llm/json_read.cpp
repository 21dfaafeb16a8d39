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

namespace {

// The parser's verdict on the bytes read in one piece. A parser resumed
// across pieces may name the same fault otherwise (a lone surrogate escape
// cut after its first half), and the text must not depend on the network.
std::string whole_parse_error(std::string_view bytes, bool at_end) {
  json::stream_parser parser(json::storage_ptr(), server_json_options());
  json::error_code ec;
  parser.write_some(bytes.data(), bytes.size(), ec);
  if (!ec && at_end) parser.finish(ec);
  return ec ? ec.message() : std::string();
}

}  // namespace

bool FirstValueReader::feed(std::string_view piece) {
  if (complete_ || !error_.empty()) return true;
  if (!piece.empty()) empty_ = false;
  taken_.append(piece);
  json::error_code ec;
  parser_.write_some(piece.data(), piece.size(), ec);
  if (ec) {
    error_ = whole_parse_error(taken_, false);
    if (error_.empty()) error_ = ec.message();
    taken_ = std::string();
    return true;
  }
  complete_ = parser_.done();
  if (complete_) taken_ = std::string();
  return complete_;
}

base::Result<json::value> FirstValueReader::finish() {
  if (!error_.empty()) return tl::unexpected(base::Error(error_));
  if (!complete_) {
    if (empty_) return tl::unexpected(base::Error("empty body"));
    // A number at the very end is only known to be whole here.
    json::error_code ec;
    parser_.finish(ec);
    if (ec) {
      std::string text = whole_parse_error(taken_, true);
      return tl::unexpected(base::Error(text.empty() ? ec.message() : std::move(text)));
    }
  }
  return parser_.release();
}

}  // namespace morvek::llm::detail
