#include "llm/detail/stream_reader.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

[[nodiscard]] constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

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
  std::string unreadable;  // why the value was rejected, when this handler rejected it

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
    // A text out of place is rejected only once whole: a fault inside it, which the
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

// A run of JSON text that needs no decoding: where it ends (the first quote, backslash or
// control character from its start on, or the end of the bytes), and whether it holds only
// ASCII, which needs no UTF-8 check.
struct PlainRun {
  const char* end;
  bool ascii;
};

// Sixteen bytes at a time where SSE2 is there (every x86-64): the texts are most of a
// generation's bytes. Always inlined: a call per text cost a tenth of the reader's time.
[[nodiscard, gnu::always_inline]] inline PlainRun plain_run(const char* p, const char* end) {
  unsigned high = 0;  // the high bits of the bytes passed, any set means not ASCII
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) {
      const unsigned before_stop = (mask & -mask) - 1;
      return {p + __builtin_ctz(mask), (high | (high_bits & before_stop)) == 0};
    }
    high |= high_bits;
    p += 16;
  }
#endif
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) {
    high |= static_cast<unsigned char>(*p) & 0x80U;
    ++p;
  }
  return {p, high == 0};
}

// Steps p over `text` when the bytes there are that text.
[[nodiscard]] inline bool take(const char*& p, const char* end, std::string_view text) {
  if (static_cast<std::size_t>(end - p) < text.size() ||
      std::memcmp(p, text.data(), text.size()) != 0) {
    return false;
  }
  p += text.size();
  return true;
}

// A key or text with neither escapes nor control characters, from after its opening quote
// through its closing one.
[[nodiscard]] inline bool take_plain_text(const char*& p, const char* end, std::string_view& text) {
  const char* start = p;
  p = plain_run(p, end).end;
  if (p == end || *p != '"') return false;
  text = std::string_view(start, static_cast<std::size_t>(p++ - start));
  return true;
}

// What the quick path read of one object. The texts are views of the bytes when they
// needed no decoding and no repair, else of the reader's own buffers: valid until the
// next object is read.
struct QuickObject {
  std::string_view model, created_at, response, error;
  bool done = false;
  std::int64_t prompt_eval_count = 0;
  std::int64_t eval_count = 0;
};

// Reads one object of the usual shape straight from the bytes: flat, keys without
// escapes, values that are text, true, false, null or integers. It gives up, having
// consumed nothing, on anything else (a nested value, a fraction, a surrogate escape, a
// fault of any kind) and on an object not whole in the bytes; the general parser then
// reads that object from its first byte, so the results and the error texts are its
// own. The usual shape is almost every object of a generation, and reading it here,
// without copying what is not handed on, costs a fraction of the general parser's events.
class QuickObjectReader {
 public:
  // The bytes used through the object's closing brace, or 0 when it gives up (no object is
  // shorter than "{}"; a plain count, as an optional here costs a stall per object).
  [[nodiscard]] std::size_t read(std::string_view bytes, QuickObject& out) {
    out_ = &out;
    clear(out);
    end_ = bytes.data() + bytes.size();
    if (const std::size_t used = usual_object(bytes.data(), out)) return used;
    clear(out);
    p_ = bytes.data();
    if (p_ == end_ || *p_ != '{') return 0;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == '}') return static_cast<std::size_t>(++p_ - bytes.data());
    for (;;) {
      std::string_view key;
      if (!expect('"') || !take_plain_text(p_, end_, key)) return 0;
      const Field field = field_of(key);
      skip_space();
      if (!expect(':')) return 0;
      skip_space();
      if (!value(field)) return 0;
      skip_space();
      if (p_ == end_) return 0;
      const char c = *p_++;
      if (c == '}') return static_cast<std::size_t>(p_ - bytes.data());
      if (c != ',') return 0;
      skip_space();
    }
  }

 private:
  // Field by field: zeroing the whole record with a block store costs more here, and so
  // does a chain of assignments, read back whole from halves just stored.
  static void clear(QuickObject& out) {
    out.model = {};
    out.created_at = {};
    out.response = {};
    out.error = {};
    out.done = false;
    out.prompt_eval_count = 0;
    out.eval_count = 0;
  }

  // The object as a generation sends nearly every one, {"model":"…","created_at":"…",
  // "response":"…","done":false} with no blank, the model and time needing no decoding,
  // read by comparing its keys whole; anything else is read key by key. The position is
  // kept in a local here, not in p_, so that it stays in a register: this is most of the
  // reader's work.
  [[nodiscard]] std::size_t usual_object(const char* const begin, QuickObject& out) {
    const char* p = begin;
    const char* const end = end_;
    if (!take(p, end, R"({"model":")") || !take_plain_text(p, end, out.model) ||
        !take(p, end, R"(,"created_at":")") || !take_plain_text(p, end, out.created_at) ||
        !take(p, end, R"(,"response":")")) {
      return 0;
    }
    const char* start = p;
    const PlainRun run = plain_run(p, end);
    if (run.end != end && *run.end == '"' && run.ascii) {
      out.response = std::string_view(start, static_cast<std::size_t>(run.end - start));
      p = run.end + 1;
    } else {  // to decode or to check: the response is handed on as it is
      if (!finish_text(start, run, out.response, decoded_[2], true)) return 0;
      p = p_;
    }
    return take(p, end, R"(,"done":false})") ? static_cast<std::size_t>(p - begin) : 0;
  }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  [[nodiscard]] bool expect(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  [[nodiscard]] bool value(Field field) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return accepts(field, Kind::kText) && text(field);
      case 't':
        return accepts(field, Kind::kFlag) && take(p_, end_, "true") && flag(field, true);
      case 'f':
        return accepts(field, Kind::kFlag) && take(p_, end_, "false") && flag(field, false);
      case 'n':
        return take(p_, end_, "null");  // leaves the field as it is
      default:
        return accepts(field, Kind::kInteger) && integer(field);
    }
  }

  [[nodiscard]] bool flag(Field field, bool b) {
    if (field == Field::kDone) out_->done = b;
    return true;
  }

  // Digits with an optional minus sign that fit in 64 signed bits; "-0", a leading
  // zero, a fraction or an exponent is left to the general parser.
  [[nodiscard]] bool integer(Field field) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && (negative || (p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9'))) {
      return false;
    }
    std::uint64_t magnitude = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
    }
    if (p_ == end_ || *p_ == '.' || *p_ == 'e' || *p_ == 'E') return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax) return false;
    const auto number =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (field == Field::kPromptEvalCount) out_->prompt_eval_count = number;
    if (field == Field::kEvalCount) out_->eval_count = number;
    return true;
  }

  // A text after its opening quote, as its field's view (a repeated key keeps its last
  // value); the text of a key not kept is only checked.
  [[nodiscard]] bool text(Field field) {
    switch (field) {
      case Field::kModel:
        return text_into(out_->model, decoded_[0], false);
      case Field::kCreatedAt:
        return text_into(out_->created_at, decoded_[1], false);
      case Field::kResponse:
        return text_into(out_->response, decoded_[2], true);
      case Field::kError:
        return text_into(out_->error, decoded_[3], true);
      default:
        std::string_view ignored;
        return text_into(ignored, scratch_, false);
    }
  }

  // A text after its opening quote into `view`: the bytes themselves when they need no
  // decoding, else `own` decoded. A text handed on as it is read is repaired here; the
  // others are repaired in the final record.
  [[nodiscard]] bool text_into(std::string_view& view, std::string& own, bool handed_on) {
    const char* start = p_;
    return finish_text(start, plain_run(p_, end_), view, own, handed_on);
  }

  // A text from `start`, its first run already scanned, as text_into reads it.
  [[nodiscard]] bool finish_text(const char* start, PlainRun run, std::string_view& view,
                                 std::string& own, bool handed_on) {
    p_ = run.end;
    if (p_ == end_) return false;
    std::string_view got(start, static_cast<std::size_t>(p_ - start));
    bool ascii = run.ascii;
    if (*p_ == '\\') {
      if (!unescape(got, own)) return false;
      got = own;
      ascii = is_plain_ascii(got);
    }
    if (*p_ != '"') return false;  // a control character
    ++p_;
    if (handed_on && !ascii && !base::is_valid_utf8(got)) {
      own = base::replace_invalid_utf8(got);
      got = own;
    }
    view = got;
    return true;
  }

  // From the first backslash of a text to its end: the text so far, `got`, and the rest
  // decoded into `own`.
  [[nodiscard]] bool unescape(std::string_view got, std::string& own) {
    own.clear();  // then appended: assigning costs more, as it allows for overlap
    own.append(got);
    for (;;) {
      ++p_;  // the backslash
      if (p_ == end_ || !escape(own)) return false;
      const char* start = p_;
      p_ = plain_run(p_, end_).end;
      if (p_ == end_) return false;
      own.append(start, static_cast<std::size_t>(p_ - start));
      if (*p_ != '\\') return true;
    }
  }

  [[nodiscard]] static bool is_plain_ascii(std::string_view text) {
    unsigned char high = 0;
    for (const char c : text) high |= static_cast<unsigned char>(c);
    return high < 0x80;
  }

  // The escape after a backslash; a \u escape of a surrogate is left to the general parser.
  [[nodiscard]] bool escape(std::string& out) {
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - p_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char d = *p_++;
      unsigned digit = 0;
      if (d >= '0' && d <= '9') {
        digit = static_cast<unsigned>(d - '0');
      } else if (d >= 'a' && d <= 'f') {
        digit = static_cast<unsigned>(d - 'a' + 10);
      } else if (d >= 'A' && d <= 'F') {
        digit = static_cast<unsigned>(d - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + digit;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  QuickObject* out_ = nullptr;
  std::string decoded_[4];  // model, created_at, response, error: decoded or repaired
  std::string scratch_;     // the decoded text of a key not kept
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

  // Hands on one object read by the quick path, as handle() does.
  [[nodiscard]] bool handle(const QuickObject& o) {
    if (!o.error.empty()) {
      end(ReadEnding::kServerError, std::string(o.error));
      return false;
    }
    // Taken apart: the view was stored in halves, and reading it back whole stalls.
    if (!o.response.empty()) {
      callback(std::string_view(o.response.data(), o.response.size()), nullptr);
    }
    if (o.done) {
      OllamaGenerateResponse& record = parser.handler().record;
      record.Model.assign(o.model);
      record.CreatedAt.assign(o.created_at);
      record.Response.assign(o.response);
      record.Done = true;
      record.PromptEvalCount = o.prompt_eval_count;
      record.EvalCount = o.eval_count;
      ObjectHandler::repair_utf8(record.Model);
      ObjectHandler::repair_utf8(record.CreatedAt);
      callback({}, &record);
      end(ReadEnding::kFinal, {});
      return false;
    }
    return true;
  }

  void end(ReadEnding how, std::string why) {
    ending = how;
    detail = std::move(why);
  }

  const ChunkCallback& callback;
  json::basic_parser<ObjectHandler> parser;
  bool inside_object = false;  // the general parser holds the start of an unfinished object
  QuickObjectReader quick;
  QuickObject quick_object;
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
    if (!impl_->inside_object) {
      // Between objects: the white space the general parser would skip, then an
      // object read quickly when it has the usual shape and is whole in this piece.
      std::size_t start = 0;
      while (start < piece.size() && is_space(piece[start])) ++start;
      if (start == piece.size()) break;
      piece.remove_prefix(start);
      if (const std::size_t used = impl_->quick.read(piece, impl_->quick_object)) {
        piece.remove_prefix(used);
        if (!impl_->handle(impl_->quick_object)) return false;
        continue;
      }
    }
    json::error_code ec;
    // "more" is true: the end of this piece is not the end of the body.
    const std::size_t used = parser.write_some(true, piece.data(), piece.size(), ec);
    if (ec) {
      std::string& why = parser.handler().unreadable;
      impl_->end(ReadEnding::kUnreadable, why.empty() ? json_error_text(ec) : std::move(why));
      return false;
    }
    piece.remove_prefix(used);
    impl_->inside_object = !parser.done();
    if (impl_->inside_object) continue;
    const bool more = impl_->handle();
    parser.reset();
    if (!more) return false;
  }
  return true;
}

ReadEnding GenerateStreamReader::ending() const { return impl_->ending; }

const std::string& GenerateStreamReader::detail() const { return impl_->detail; }

}  // namespace morvek::llm::detail
