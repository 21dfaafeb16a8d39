// The JSON writer: what it writes parses with Boost.JSON back to the same
// strings, with each byte that starts no valid UTF-8 sequence as U+FFFD, and
// holds no raw <, >, &, U+2028 or U+2029. Its UTF-8 checks agree with a
// decoder written here and with Boost.JSON's own validation.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/json_write.hpp"
#include "base/utf8.hpp"
#include "check.hpp"
#include "llm/stream.hpp"

namespace {
namespace json = boost::json;
using morvek::base::is_valid_utf8;
using morvek::base::replace_invalid_utf8;

// The scalar value of the UTF-8 sequence at text[i], or -1 when none starts there.
long decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  // Plain char may be signed, so a byte such as 0xE2 would be negative and pass the `lead < 0x80`
  // test as ASCII; the cast keeps each byte in 0 to 255.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  long value = 0, least = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // `least` is the smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, so
    // the final check turns it down as overlong.
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is refused before its continuation bytes are read.
  if (i + length > text.size()) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // The bit patterns alone still admit surrogates and values past the Unicode range: F4 90 80 80
  // decodes to 0x110000.
  if (value < least || value > 0x10FFFF || surrogate) return -1;
  return value;
}

std::string reference_repair(std::string_view text) {
  std::string out;
  std::size_t step = 0;
  for (std::size_t i = 0; i < text.size(); i += step) {
    std::size_t length = 0;
    const bool valid = decode_at(text, i, length) >= 0;
    // A bad byte advances by one only, so the bytes after it are tried as new starts: E2 82 41
    // becomes two U+FFFD and then "A". `length` may be set on failure too, so it counts only when
    // `valid`.
    step = valid ? length : 1;
    out += valid ? text.substr(i, length) : std::string_view("\xEF\xBF\xBD");
  }
  return out;
}

// Boost.JSON's strict parser as a second UTF-8 judge: the text inside quotes,
// with the bytes JSON would need escaped made harmless.
bool boost_accepts_utf8(std::string_view text) {
  std::string quoted = "\"";
  // One ASCII byte replaces another, so the UTF-8 validity of the text is unchanged. Without `c >=
  // 0`, a signed char would turn every byte from 0x80 up into "a" and hide the sequences under
  // test.
  for (const char c : text) quoted += (c == '"' || c == '\\' || (c >= 0 && c < 0x20)) ? 'a' : c;
  quoted += '"';
  json::error_code ec;
  json::parse(quoted, ec);
  return !ec;
}

// Written JSON must stay inert inside HTML and JavaScript source.
bool has_raw_markup(std::string_view text) {
  return text.find_first_of("<>&") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

void check_string(std::string_view text) {
  const std::string repaired = replace_invalid_utf8(text);
  FUZZ_CHECK(repaired == reference_repair(text));
  FUZZ_CHECK(is_valid_utf8(text) == (repaired == text));
  FUZZ_CHECK(is_valid_utf8(text) == boost_accepts_utf8(text));

  // The leading "x" shows that appending keeps earlier content; it is dropped again before
  // parsing.
  std::string out = "x";
  morvek::base::append_json_string(out, text);
  FUZZ_CHECK(out.starts_with('x') && !has_raw_markup(out));
  // Bytes from 0x80 up are negative where char is signed, and they are allowed; only raw control
  // characters fail.
  for (const char c : out) FUZZ_CHECK(c < 0 || c >= 0x20);
  json::error_code ec;
  const json::value back = json::parse(std::string_view(out).substr(1), ec);
  FUZZ_CHECK(!ec && back.is_string() && back.get_string() == repaired);
}

// Escaped a piece at a time, each from where the last stopped, a text reads as one call
// writes it.
void check_pieces(FuzzedDataProvider& provider) {
  const std::string text = provider.ConsumeRandomLengthString(256);
  std::string whole;
  morvek::base::append_json_string(whole, text);
  std::string joined = "\"";
  for (std::size_t at = 0; at < text.size();) {
    std::string piece;
    const auto until = provider.ConsumeIntegralInRange<std::size_t>(1, 16);
    const std::size_t next = morvek::base::append_json_escaped(piece, text, at, until);
    FUZZ_CHECK(next > at && next <= text.size());
    joined += piece;
    at = next;
  }
  FUZZ_CHECK(joined + "\"" == whole);
}

void check_generate_request(std::string_view model, std::string_view prompt) {
  const std::string body =
      morvek::llm::encode_generate_request({std::string(model), std::string(prompt), true});
  json::error_code ec;
  const json::value back = json::parse(body, ec);
  FUZZ_CHECK(!ec && back.is_object() && back.get_object().size() == 3);
  const json::object& object = back.get_object();
  auto it = object.begin();
  FUZZ_CHECK(it->key() == "model" && it->value() == json::string(replace_invalid_utf8(model)));
  ++it;
  FUZZ_CHECK(it->key() == "prompt" && it->value() == json::string(replace_invalid_utf8(prompt)));
  ++it;
  FUZZ_CHECK(it->key() == "stream" && it->value() == true);
  // Sent as it is written, in reads of any size, it is the same body.
  morvek::llm::GenerateRequestBody streamed(model, prompt, true);
  FUZZ_CHECK(streamed.size() == body.size());
  std::string read;
  char buffer[7];
  for (std::size_t step = 1; const std::size_t n = streamed.read({buffer, step});
       step = step % 7 + 1) {
    read.append(buffer, n);
  }
  FUZZ_CHECK(read == body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_string(text);
  check_generate_request(text.substr(0, size / 3), text.substr(size / 3));
  FuzzedDataProvider provider(data, size);
  check_pieces(provider);
  return 0;
}
