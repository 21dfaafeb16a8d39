#include "llm/stream_reader.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>

#include "base/json_write.hpp"
#include "llm/json_read.hpp"

namespace morvek::llm::detail {
namespace {
namespace json = boost::json;

enum class Field {
  kOther,
  kModel,
  kCreatedAt,
  kResponse,
  kDone,
  kPromptEvalCount,
  kEvalCount,
  kError
};
enum class Kind { kText, kFlag, kInteger, kOther };

Field field_of(std::string_view key) {
  if (key == "response") return Field::kResponse;
  if (key == "done") return Field::kDone;
  if (key == "model") return Field::kModel;
  if (key == "created_at") return Field::kCreatedAt;
  if (key == "prompt_eval_count") return Field::kPromptEvalCount;
  if (key == "eval_count") return Field::kEvalCount;
  if (key == "error") return Field::kError;
  return Field::kOther;
}

// A listed key takes only its own JSON type (null aside); "error" and the
// keys not listed take anything.
bool accepts(Field field, Kind kind) {
  switch (field) {
    case Field::kModel:
    case Field::kCreatedAt:
    case Field::kResponse:
      return kind == Kind::kText;
    case Field::kDone:
      return kind == Kind::kFlag;
    case Field::kPromptEvalCount:
    case Field::kEvalCount:
      return kind == Kind::kInteger;
    case Field::kError:
    case Field::kOther:
      return true;
  }
  return false;
}

// Fills the record straight from the parser's events, with no document in
// between: the stream may carry hundreds of thousands of objects.
class ObjectHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  OllamaGenerateResponse record;
  std::string server_error;

  bool on_document_begin(json::error_code&) {
    // Cleared rather than rebuilt, so the strings keep their capacity.
    record.Model.clear();
    record.CreatedAt.clear();
    record.Response.clear();
    record.Done = false;
    record.PromptEvalCount = 0;
    record.EvalCount = 0;
    server_error.clear();
    depth_ = 0;
    field_ = Field::kOther;
    return true;
  }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 1 && !accepts(field_, Kind::kOther)) return fail(ec);
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (depth_ == 0 || (depth_ == 1 && !accepts(field_, Kind::kOther))) return fail(ec);
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t n, json::error_code&) {
    if (depth_ != 1) return true;
    if (n == s.size()) {  // the whole key in one part, the usual case
      field_ = field_of(std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      field_ = field_of(key_);
    }
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t n, json::error_code& ec) {
    return text(s, n, false, ec);
  }
  bool on_string(json::string_view s, std::size_t n, json::error_code& ec) {
    return text(s, n, true, ec);
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
    if (!scalar(Kind::kInteger, ec)) return false;
    if (depth_ == 1 && field_ == Field::kPromptEvalCount) record.PromptEvalCount = i;
    if (depth_ == 1 && field_ == Field::kEvalCount) record.EvalCount = i;
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view s, json::error_code& ec) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return on_int64(static_cast<std::int64_t>(u), s, ec);
    }
    return scalar(Kind::kOther, ec);  // too large for a count
  }
  bool on_double(double, json::string_view, json::error_code& ec) {
    return scalar(Kind::kOther, ec);  // 5.0 is not a count
  }
  bool on_bool(bool b, json::error_code& ec) {
    if (!scalar(Kind::kFlag, ec)) return false;
    if (depth_ == 1 && field_ == Field::kDone) record.Done = b;
    return true;
  }
  bool on_null(json::error_code&) { return true; }  // leaves the field, or the record, empty

  static void repair_utf8(std::string& text) {
    // Pieces are short and mostly ASCII: rule that out before a full check.
    unsigned char high = 0;
    for (const char c : text) high |= static_cast<unsigned char>(c);
    if (high < 0x80 || base::is_valid_utf8(text)) return;
    text = base::replace_invalid_utf8(text);
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  static bool fail(json::error_code& ec) {
    ec = json::make_error_code(json::error::syntax);  // any error: the reader only stops
    return false;
  }

  // The start of a value other than text, object or array.
  bool scalar(Kind kind, json::error_code& ec) const {
    if (depth_ == 0) return fail(ec);  // the stream holds objects only
    if (depth_ == 1 && !accepts(field_, kind)) return fail(ec);
    return true;
  }

  std::string* text_target() {
    switch (field_) {
      case Field::kModel:
        return &record.Model;
      case Field::kCreatedAt:
        return &record.CreatedAt;
      case Field::kResponse:
        return &record.Response;
      case Field::kError:
        return &server_error;
      default:
        return nullptr;
    }
  }

  // n is the length of the text so far, this part included.
  bool text(json::string_view s, std::size_t n, bool last, json::error_code& ec) {
    if (depth_ > 1) return true;
    if (depth_ == 0 || !accepts(field_, Kind::kText)) return fail(ec);
    std::string* target = text_target();
    if (target == nullptr) return true;
    if (n == s.size()) target->clear();  // first part: a repeated key keeps its last value
    target->append(s.data(), s.size());
    // Model and CreatedAt are only handed on in the final record, and
    // repaired there.
    if (last && (field_ == Field::kResponse || field_ == Field::kError)) repair_utf8(*target);
    return true;
  }

  int depth_ = 0;
  Field field_ = Field::kOther;
  std::string key_;
};

}  // namespace

struct GenerateStreamReader::Impl {
  explicit Impl(const ChunkCallback& cb) : callback(cb), parser(server_json_options()) {}

  // Hands on one whole object; false when reading is over.
  bool handle() {
    ObjectHandler& h = parser.handler();
    if (!h.server_error.empty()) {
      server_error = base::Error("Ollama вернула ошибку: " + h.server_error);
      return false;
    }
    if (!h.record.Response.empty()) callback(h.record.Response, nullptr);
    if (h.record.Done) {
      ObjectHandler::repair_utf8(h.record.Model);
      ObjectHandler::repair_utf8(h.record.CreatedAt);
      callback({}, &h.record);
      return false;  // nothing after the final object is examined
    }
    return true;
  }

  const ChunkCallback& callback;
  json::basic_parser<ObjectHandler> parser;
  std::optional<base::Error> server_error;
};

GenerateStreamReader::GenerateStreamReader(const ChunkCallback& callback)
    : impl_(std::make_unique<Impl>(callback)) {}

GenerateStreamReader::~GenerateStreamReader() = default;

bool GenerateStreamReader::feed(std::string_view piece) {
  auto& parser = impl_->parser;
  while (!piece.empty()) {
    json::error_code ec;
    // "more" is true: the end of this piece is not the end of the body.
    const std::size_t used = parser.write_some(true, piece.data(), piece.size(), ec);
    if (ec) return false;  // unreadable: the stream ends here, quietly
    piece.remove_prefix(used);
    if (!parser.done()) continue;
    const bool more = impl_->handle();
    parser.reset();
    if (!more) return false;
  }
  return true;
}

std::optional<base::Error> GenerateStreamReader::take_error() {
  return std::move(impl_->server_error);
}

}  // namespace morvek::llm::detail
