#include "base/html.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvek::base {

namespace {

// The bytes to escape, one look-up a byte where sixteen at a time is not to be had.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = true;
  return table;
}();

[[nodiscard]] bool needs_escape(char c) { return kNeedsEscape[static_cast<unsigned char>(c)]; }

// Where the run of bytes that need no escape ends, from `at` on. Sixteen bytes at a time
// where SSE2 is there (every x86-64): an answer is mostly prose.
[[nodiscard]] std::size_t plain_run_end(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  while (text.size() - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, gt), _mm_cmpeq_epi8(bytes, quote))),
        _mm_cmpeq_epi8(bytes, apostrophe));
    if (const int mask = _mm_movemask_epi8(hit)) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    at += 16;
  }
#endif
  while (at < text.size() && !needs_escape(text[at])) ++at;
  return at;
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  // Runs without a character to escape go over in one piece: an answer is mostly prose.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = plain_run_end(text, at);
    out.append(text.data() + at, run - at);
    if (run == text.size()) break;
    switch (text[run]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += "&#39;";
    }
    at = run + 1;
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  append_html_escaped(out, text);
  return out;
}

}  // namespace morvek::base
