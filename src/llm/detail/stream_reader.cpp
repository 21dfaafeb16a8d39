#include "llm/detail/stream_reader.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>

#include "base/utf8.hpp"
#include "llm/detail/json_read.hpp"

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

[[nodiscard]] Field field_of(std::string_view key) {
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
[[nodiscard]] bool accepts(Field field, Kind kind) {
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

// Why a listed key's value makes the object unreadable.
[[nodiscard]] std::string wrong_type(Field field) {
  switch (field) {
    case Field::kModel:
      return R"("model" is not a text)";
    case Field::kCreatedAt:
      return R"("created_at" is not a text)";
    case Field::kResponse:
      return R"("response" is not a text)";
    case Field::kDone:
      return R"("done" is not true or false)";
    case Field::kPromptEvalCount:
      return R"("prompt_eval_count" is not a count)";
    case Field::kEvalCount:
      return R"("eval_count" is not a count)";
    case Field::kError:
    case Field::kOther:
      break;
  }
  return "a value of the wrong type";
}

constexpr const char* kNotAnObject = "a value of the stream is not an object";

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
  std::string unreadable;  // why the value was refused, when this handler refused it

  bool on_document_begin(json::error_code&) {
    // Cleared rather than rebuilt, so the strings keep their capacity.
    record.Model.clear();
    record.CreatedAt.clear();
    record.Response.clear();
    record.Done = false;
    record.PromptEvalCount = 0;
    record.EvalCount = 0;
    server_error.clear();
    unreadable.clear();
    depth_ = 0;
    field_ = Field::kOther;
    return true;
  }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 1 && !accepts(field_, Kind::kOther)) return fail(ec, wrong_type(field_));
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (depth_ == 0) return fail(ec, kNotAnObject);
    if (depth_ == 1 && !accepts(field_, Kind::kOther)) return fail(ec, wrong_type(field_));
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
  [[nodiscard]] bool fail(json::error_code& ec, std::string why) {
    unreadable = std::move(why);
    ec = json::make_error_code(json::error::syntax);  // any error: the reader only stops
    return false;
  }

  // The start of a value other than text, object or array.
  [[nodiscard]] bool scalar(Kind kind, json::error_code& ec) {
    if (depth_ == 0) return fail(ec, kNotAnObject);  // the stream holds objects only
    if (depth_ == 1 && !accepts(field_, kind)) return fail(ec, wrong_type(field_));
    return true;
  }

  [[nodiscard]] std::string* text_target() {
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
  [[nodiscard]] bool text(json::string_view s, std::size_t n, bool last, json::error_code& ec) {
    if (depth_ > 1) return true;
    // A text out of place is refused only once whole: a fault inside it, which the
    // parser finds first when the text arrives in one piece, must win however it is cut.
    if (depth_ == 0) return !last || fail(ec, kNotAnObject);
    if (!accepts(field_, Kind::kText)) return !last || fail(ec, wrong_type(field_));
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
  [[nodiscard]] bool handle() {
    ObjectHandler& h = parser.handler();
    if (!h.server_error.empty()) {
      end(ReadEnding::kServerError, std::move(h.server_error));
      return false;
    }
    if (!h.record.Response.empty()) callback(h.record.Response, nullptr);
    if (h.record.Done) {
      ObjectHandler::repair_utf8(h.record.Model);
      ObjectHandler::repair_utf8(h.record.CreatedAt);
      callback({}, &h.record);
      end(ReadEnding::kFinal, {});
      return false;  // nothing after the final object is examined
    }
    return true;
  }

  void end(ReadEnding how, std::string why) {
    ending = how;
    detail = std::move(why);
  }

  const ChunkCallback& callback;
  json::basic_parser<ObjectHandler> parser;
  ReadEnding ending = ReadEnding::kOpen;
  std::string detail;
};

GenerateStreamReader::GenerateStreamReader(const ChunkCallback& callback)
    : impl_(std::make_unique<Impl>(callback)) {}

GenerateStreamReader::~GenerateStreamReader() = default;

bool GenerateStreamReader::feed(std::string_view piece) {
  if (impl_->ending != ReadEnding::kOpen) return false;
  auto& parser = impl_->parser;
  while (!piece.empty()) {
    json::error_code ec;
    // "more" is true: the end of this piece is not the end of the body.
    const std::size_t used = parser.write_some(true, piece.data(), piece.size(), ec);
    if (ec) {
      std::string& why = parser.handler().unreadable;
      impl_->end(ReadEnding::kUnreadable, why.empty() ? json_error_text(ec) : std::move(why));
      return false;
    }
    piece.remove_prefix(used);
    if (!parser.done()) continue;
    const bool more = impl_->handle();
    parser.reset();
    if (!more) return false;
  }
  return true;
}

ReadEnding GenerateStreamReader::ending() const { return impl_->ending; }

const std::string& GenerateStreamReader::detail() const { return impl_->detail; }

}  // namespace morvek::llm::detail
