#include "llm/detail/stream_reader.hpp"

#include <algorithm>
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

[[nodiscard]] inline Field field_of(std::string_view key) {
  // By length first: every object of the stream names most of these keys.
  switch (key.size()) {
    case 4:
      return key == "done" ? Field::kDone : Field::kOther;
    case 5:
      if (key == "model") return Field::kModel;
      return key == "error" ? Field::kError : Field::kOther;
    case 8:
      return key == "response" ? Field::kResponse : Field::kOther;
    case 10:
      if (key == "created_at") return Field::kCreatedAt;
      return key == "eval_count" ? Field::kEvalCount : Field::kOther;
    case 17:
      return key == "prompt_eval_count" ? Field::kPromptEvalCount : Field::kOther;
    default:
      return Field::kOther;
  }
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

void repair_utf8(std::string& text) {
  // Pieces are short and mostly ASCII: rule that out before a full check.
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  if (high < 0x80 || base::is_valid_utf8(text)) return;
  text = base::replace_invalid_utf8(text);
}

constexpr const char* kNotAnObject = "a value of the stream is not an object";
// A key longer than any listed one names none of them; only this much of it is kept.
constexpr std::size_t kMaxKeyBytes = 32;
// The most kept of a text other than the answer's (the model, the time, the error).
constexpr std::size_t kMaxFieldBytes = kMaxErrorTextBytes + 1;  // + 1: to know it was longer

// The longest start of text that fits in room bytes and ends where a character ends.
[[nodiscard]] std::string_view take_up_to(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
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
  std::string unreadable;     // why the value was rejected, when this handler rejected it
  std::size_t text_room = 0;  // the answer text an object may still hold
  bool too_long = false;      // the object's answer text passed text_room; it holds its start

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
    too_long = false;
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
    if (depth_ == 1) key_.append(s.data(), std::min(s.size(), kMaxKeyBytes - key_.size()));
    return true;
  }
  bool on_key(json::string_view s, std::size_t n, json::error_code&) {
    if (depth_ != 1) return true;
    if (n == s.size()) {  // the whole key in one part, the usual case
      field_ = field_of(std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), std::min(s.size(), kMaxKeyBytes - key_.size()));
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
    // A text out of place is rejected only once whole: a fault inside it, which the
    // parser finds first when the text arrives in one piece, must win however it is cut.
    if (depth_ == 0) return !last || fail(ec, kNotAnObject);
    if (!accepts(field_, Kind::kText)) return !last || fail(ec, wrong_type(field_));
    std::string* target = text_target();
    if (target == nullptr) return true;
    if (n == s.size()) target->clear();  // first part: a repeated key keeps its last value
    const std::size_t cap = field_ == Field::kResponse ? text_room : kMaxFieldBytes;
    const std::string_view part(s.data(), s.size());
    if (target->size() + part.size() > cap) {
      target->append(part.substr(0, cap - target->size()));
      if (field_ != Field::kResponse) return true;  // the rest is dropped
      too_long = true;
      return fail(ec, {});
    }
    target->append(part);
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
  Impl(const ChunkCallback& cb, std::size_t limit)
      : callback(cb), parser(server_json_options()), text_limit(limit) {}

  // Hands on the object the parser has just read whole; false when reading is over.
  [[nodiscard]] bool handle(ObjectHandler& o) {
    if (!o.server_error.empty()) {
      end(ReadEnding::kServerError, bounded_error(o.server_error));
      return false;
    }
    const std::string& response = o.record.Response;
    if (response.size() > text_limit - handed) return cut_off(response);
    handed += response.size();
    if (!response.empty()) callback(response, nullptr);
    if (!o.record.Done) return true;
    final_record = std::move(o.record);
    // Only the final record hands these on: repaired here, once.
    repair_utf8(final_record.Model);
    repair_utf8(final_record.CreatedAt);
    callback({}, &final_record);
    end(ReadEnding::kFinal, {});
    return false;  // nothing after the final object is examined
  }

  // Hands on what of this text fits beside what was handed on before, and ends reading.
  [[nodiscard]] bool cut_off(std::string text) {
    repair_utf8(text);
    const std::string_view fits = take_up_to(text, text_limit - handed);
    handed += fits.size();
    if (!fits.empty()) callback(fits, nullptr);
    end(ReadEnding::kTooLong, {});
    return false;
  }

  // The server's error text, cut to its bound with a mark where it was longer.
  [[nodiscard]] static std::string bounded_error(std::string_view text) {
    if (text.size() <= kMaxErrorTextBytes) return std::string(text);
    std::string cut(take_up_to(text, kMaxErrorTextBytes));
    cut += "…";
    return cut;
  }

  // Feeds the parser until its object ends or the piece does; false when reading is over.
  [[nodiscard]] bool read_object(std::string_view& piece) {
    json::error_code ec;
    // The text is kept a character's last three bytes past the bound, so that the character
    // crossing it is whole when cut off: cut apart, it would be repaired into a replacement
    // character that fits, which the server never sent.
    const std::size_t room = text_limit - handed;
    parser.handler().text_room =
        room + std::min<std::size_t>(3, std::numeric_limits<std::size_t>::max() - room);
    // "more" is true: the end of this piece is not the end of the body.
    const std::size_t used = parser.write_some(true, piece.data(), piece.size(), ec);
    if (ec && parser.handler().too_long) return cut_off(parser.handler().record.Response);
    if (ec) {
      std::string& why = parser.handler().unreadable;
      end(ReadEnding::kUnreadable, why.empty() ? json_error_text(ec) : std::move(why));
      return false;
    }
    piece.remove_prefix(used);
    if (!parser.done()) return true;
    const bool more = handle(parser.handler());
    parser.reset();
    return more;
  }

  void end(ReadEnding how, std::string why) {
    ending = how;
    detail = std::move(why);
  }

  const ChunkCallback& callback;
  json::basic_parser<ObjectHandler> parser;
  const std::size_t text_limit;
  std::size_t handed = 0;  // bytes of answer text handed on so far
  OllamaGenerateResponse final_record;
  ReadEnding ending = ReadEnding::kOpen;
  std::string detail;
};

GenerateStreamReader::GenerateStreamReader(const ChunkCallback& callback, std::size_t text_limit)
    : impl_(std::make_unique<Impl>(callback, text_limit)) {}

GenerateStreamReader::~GenerateStreamReader() = default;

bool GenerateStreamReader::feed(std::string_view piece) {
  Impl& in = *impl_;
  if (in.ending != ReadEnding::kOpen) return false;
  while (!piece.empty()) {
    if (!in.read_object(piece)) return false;
  }
  return true;
}

ReadEnding GenerateStreamReader::ending() const { return impl_->ending; }

const std::string& GenerateStreamReader::detail() const { return impl_->detail; }

}  // namespace morvek::llm::detail
