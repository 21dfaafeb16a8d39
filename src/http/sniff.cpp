#include "http/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace morvek::http {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

enum class Rule {
  kHtml,    // case-insensitive tag name that must be followed by ' ' or '>'
  kMasked,  // data & mask == pattern; an empty mask compares every bit
  kMp4,     // an ISO base media "ftyp" box naming an mp4 brand
};

struct Signature {
  Rule rule;
  std::string_view pattern;
  std::string_view mask;
  bool skip_whitespace;
  std::string_view type;
};

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

constexpr Signature html(std::string_view tag) { return {Rule::kHtml, tag, {}, true, kHtmlType}; }
constexpr Signature exact(std::string_view pattern, std::string_view type) {
  return {Rule::kMasked, pattern, {}, false, type};
}
constexpr Signature masked(std::string_view pattern, std::string_view mask, std::string_view type) {
  return {Rule::kMasked, pattern, mask, false, type};
}

// An EOT header carries its magic "LP" at offset 34, after fields of any value.
constexpr std::size_t kEotMagicAt = 34;
constexpr auto kEotPattern = [] {
  std::array<char, kEotMagicAt + 2> bytes{};
  bytes[kEotMagicAt] = 'L';
  bytes[kEotMagicAt + 1] = 'P';
  return bytes;
}();
constexpr auto kEotMask = [] {
  std::array<char, kEotMagicAt + 2> bytes{};
  bytes[kEotMagicAt] = bytes[kEotMagicAt + 1] = '\xFF';
  return bytes;
}();
template <std::size_t N>
constexpr std::string_view as_view(const std::array<char, N>& bytes) {
  return {bytes.data(), N};
}

// First match wins, so the order of the rows is part of the behaviour.
constexpr std::array kSignatures = {
    // clang-format off
    html("<!DOCTYPE HTML"), html("<HTML"), html("<HEAD"), html("<SCRIPT"),
    html("<IFRAME"), html("<H1"), html("<DIV"), html("<FONT"), html("<TABLE"),
    html("<A"), html("<STYLE"), html("<TITLE"), html("<B"), html("<BODY"),
    html("<BR"), html("<P"), html("<!--"),
    // clang-format on
    Signature{Rule::kMasked, "<?xml", {}, true, "text/xml; charset=utf-8"},
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),

    exact("\xFE\xFF", "text/plain; charset=utf-16be"),
    exact("\xFF\xFE", "text/plain; charset=utf-16le"),
    exact("\xEF\xBB\xBF", kTextPlain),

    exact("\0\0\x01\0"sv, "image/x-icon"),
    exact("\0\0\x02\0"sv, "image/x-icon"),
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"),
    exact("\x89PNG\r\n\x1A\n", "image/png"),
    exact("\xFF\xD8\xFF", "image/jpeg"),

    masked("FORM\0\0\0\0AIFF"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    exact("ID3", "audio/mpeg"),
    exact("OggS\0"sv, "application/ogg"),
    exact("MThd\0\0\0\x06"sv, "audio/midi"),
    masked("RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "video/avi"),
    masked("RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/wave"),
    Signature{Rule::kMp4, {}, {}, false, "video/mp4"},
    exact("\x1A\x45\xDF\xA3", "video/webm"),

    masked(as_view(kEotPattern), as_view(kEotMask), "application/vnd.ms-fontobject"),
    exact("\0\x01\0\0"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),

    exact("\x1F\x8B\x08", "application/x-gzip"),
    exact("PK\x03\x04", "application/zip"),
    exact("Rar!\x1A\x07\0"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\0"sv, "application/x-rar-compressed"),
    exact("\0asm\x01\0\0\0"sv, "application/wasm"),
};

bool is_whitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// The bytes that never occur in text (control characters other than
// tab, line feed, form feed, carriage return and escape).
bool is_binary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skip_whitespace(std::string_view data) {
  const auto it =
      std::find_if_not(data.begin(), data.end(), [](char c) { return is_whitespace(c); });
  return data.substr(static_cast<std::size_t>(it - data.begin()));
}

bool match_html(std::string_view data, std::string_view tag) {
  // The tag must be followed by one more byte that closes its name.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = data[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != tag[i]) return false;
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

bool match_masked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    if ((static_cast<unsigned char>(data[i]) & m) != static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

bool match_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  std::uint32_t box_size = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    box_size = (box_size << 8) | static_cast<unsigned char>(data[i]);
  }
  if (box_size < 12 || box_size % 4 != 0 || box_size > data.size()) {
    return false;
  }
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each: the major one at 8, then after the minor
  // version at 12 the compatible ones up to the end of the box.
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool matches(const Signature& sig, std::string_view data) {
  if (sig.skip_whitespace) data = skip_whitespace(data);
  switch (sig.rule) {
    case Rule::kHtml:
      return match_html(data, sig.pattern);
    case Rule::kMasked:
      return match_masked(data, sig.pattern, sig.mask);
    case Rule::kMp4:
      return match_mp4(data);
  }
  return false;
}

}  // namespace

std::string sniff_content_type(std::string_view body) {
  const std::string_view data = body.substr(0, kSniffBytes);
  for (const Signature& sig : kSignatures) {
    if (matches(sig, data)) return std::string(sig.type);
  }
  const bool binary = std::any_of(data.begin(), data.end(), [](char c) { return is_binary(c); });
  return std::string(binary ? "application/octet-stream" : kTextPlain);
}

}  // namespace morvek::http
