#include "llm/detail/usual_object.hpp"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"

namespace morvek::llm::detail {
namespace {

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

// A text with neither escapes nor control characters, from after its opening quote through its
// closing one.
[[nodiscard]] inline bool take_plain_text(const char*& p, const char* end, std::string_view& text) {
  const char* start = p;
  p = plain_run(p, end).end;
  if (p == end || *p != '"') return false;
  text = std::string_view(start, static_cast<std::size_t>(p++ - start));
  return true;
}

// The four hex digits of a \u escape onto `out` as UTF-8. A surrogate, which must pair with
// the next escape, is left to the general parser.
[[nodiscard]] bool take_unicode_escape(const char*& p, const char* end, std::string& out) {
  if (end - p < 4) return false;
  unsigned code = 0;
  const auto [next, error] = std::from_chars(p, p + 4, code, 16);
  if (error != std::errc() || next != p + 4 || (code >= 0xD800 && code <= 0xDFFF)) return false;
  p = next;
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

// The escape after a backslash, decoded onto `out` (RFC 8259 §7).
[[nodiscard]] bool take_escape(const char*& p, const char* end, std::string& out) {
  static constexpr std::string_view kNamed = "\"\\/bfnrt";
  static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  const char c = *p++;
  if (c == 'u') return take_unicode_escape(p, end, out);
  const std::size_t at = kNamed.find(c);
  if (at == std::string_view::npos) return false;
  out += kMeant[at];
  return true;
}

// From the first backslash of a text to its closing quote: the text before it, `got`, and the
// rest decoded, into `own`.
[[nodiscard]] bool unescape(const char*& p, const char* end, std::string_view got,
                            std::string& own) {
  own.clear();  // then appended: assigning costs more, as it allows for overlap
  own.append(got);
  do {
    ++p;  // the backslash
    if (p == end || !take_escape(p, end, own)) return false;
    const char* start = p;
    p = plain_run(p, end).end;
    if (p == end) return false;
    own.append(start, static_cast<std::size_t>(p - start));
  } while (*p == '\\');
  return true;
}

[[nodiscard]] bool is_ascii(std::string_view text) {
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

// The response from after its opening quote through its closing one: a view of the bytes when
// they need no decoding and no repair, else of `own`, decoded and repaired as it is handed on.
[[nodiscard]] bool take_response(const char*& p, const char* end, std::string_view& text,
                                 std::string& own) {
  const char* start = p;
  const PlainRun run = plain_run(p, end);
  if (run.end == end) return false;
  p = run.end;
  std::string_view got(start, static_cast<std::size_t>(p - start));
  bool ascii = run.ascii;
  if (*p == '\\') {
    if (!unescape(p, end, got, own)) return false;
    got = own;
    ascii = is_ascii(got);
  }
  if (*p != '"') return false;  // a control character
  ++p;
  if (!ascii && !base::is_valid_utf8(got)) {
    own = base::replace_invalid_utf8(got);
    got = own;
  }
  text = got;
  return true;
}

}  // namespace

std::size_t read_usual_object(std::string_view bytes, StreamObject& out, std::string& own) {
  // The position stays in a local, in a register: this is most of the reader's work.
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  if (!take(p, end, R"({"model":")") || !take_plain_text(p, end, out.model) ||
      !take(p, end, R"(,"created_at":")") || !take_plain_text(p, end, out.created_at) ||
      !take(p, end, R"(,"response":")") || !take_response(p, end, out.response, own) ||
      !take(p, end, R"(,"done":false})")) {
    return 0;
  }
  // Field by field: zeroing the whole record with a block store costs more here.
  out.error = {};
  out.done = false;
  out.prompt_eval_count = 0;
  out.eval_count = 0;
  return static_cast<std::size_t>(p - bytes.data());
}

}  // namespace morvek::llm::detail
