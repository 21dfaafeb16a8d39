// Content sniffing: the answer is always a type of the signature table or one
// of the two fallbacks, the same bytes give the same answer, and nothing past
// the first 512 bytes changes it.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/sniff.hpp"

namespace {

// Written out here rather than taken from the table, so a row with a
// mistyped type is caught too.
constexpr std::string_view kTypes[] = {
    "text/html; charset=utf-8",
    "text/xml; charset=utf-8",
    "application/pdf",
    "application/postscript",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-16le",
    "text/plain; charset=utf-8",
    "image/x-icon",
    "image/bmp",
    "image/gif",
    "image/webp",
    "image/png",
    "image/jpeg",
    "audio/aiff",
    "audio/mpeg",
    "application/ogg",
    "audio/midi",
    "video/avi",
    "audio/wave",
    "video/mp4",
    "video/webm",
    "application/vnd.ms-fontobject",
    "font/ttf",
    "font/otf",
    "font/collection",
    "font/woff",
    "font/woff2",
    "application/x-gzip",
    "application/zip",
    "application/x-rar-compressed",
    "application/wasm",
    "application/octet-stream",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string type = morvek::http::sniff_content_type(body);
  FUZZ_CHECK(std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes));
  FUZZ_CHECK(morvek::http::sniff_content_type(body) == type);
  FUZZ_CHECK(morvek::http::sniff_content_type(body.substr(0, 512)) == type);
  if (size >= 512) {
    const std::string longer = std::string(body) + std::string(100, '\0');
    FUZZ_CHECK(morvek::http::sniff_content_type(longer) == type);
  }
  return 0;
}
