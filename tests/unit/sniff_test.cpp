/*
 * Feeds byte strings to sniff_content_type and compares the returned type with the expected one
 * exactly, charset parameter included. Each row is a SniffCase, a single parameterised body checks
 * them all, and the suites below only group the rows by kind of content. Rows that carry a
 * signature stand beside near misses, which must fall back to plain text, or to the binary type
 * when they hold a control byte that text may not contain.
 */
#include "http/sniff.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;
using morvek::http::sniff_content_type;

// The three types that recur in the tables. The last two are also the fallbacks for a body that
// matches no signature.
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

// One row. A body with a NUL in it has to be written with the s suffix: a plain literal converts
// through a char pointer and ends at its first NUL.
struct SniffCase {
  std::string name;
  std::string body;
  std::string want;
  // GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
  // body.
  friend void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }
};

class SniffTest : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, DetectsContentType) {
  EXPECT_EQ(sniff_content_type(GetParam().body), GetParam().want);
}

// An ISO media "ftyp" box: its size, then the brands given.
std::string ftyp(char size, const std::string& brands) {
  // The suffix keeps the three NULs, which with the last byte form a big-endian 32-bit size. The
  // size is given, not computed, so a row can state a wrong one: 4 + 4 + 12 bytes of brands make
  // 20, or 0x14, in Mp4MajorBrand.
  return "\0\0\0"s + size + "ftyp" + brands;
}

// Tag names match in any case but need a terminator after them: "<bx>" is not "<b", and "<html"
// ends too early. Leading whitespace is skipped for markup and XML but not for PDF, so one space
// before "%PDF-" is enough to make it plain text.
INSTANTIATE_TEST_SUITE_P(
    Markup, SniffTest,
    testing::Values(SniffCase{"Doctype", "<!DOCTYPE html><html></html>", kHtml},
                    SniffCase{"DoctypeLowerCase", "<!doctype html>", kHtml},
                    SniffCase{"MixedCaseTag", "<HtMl><body>", kHtml},
                    SniffCase{"TagWithAttribute", "<p style=\"x\">hi</p>", kHtml},
                    SniffCase{"CommentWithSpace", "<!-- note -->", kHtml},
                    SniffCase{"LeadingWhitespace", " \t\r\n\x0C<div>x</div>", kHtml},
                    SniffCase{"UnlistedTagH2", "<h2>x</h2>", kText},
                    SniffCase{"UnlistedTagPre", "<pre>x</pre>", kText},
                    SniffCase{"TagRunsOn", "<bx>", kText},
                    SniffCase{"TagWithoutTerminator", "<html", kText},
                    SniffCase{"Xml", "\n  <?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
                    SniffCase{"XmlIsCaseSensitive", "<?XML version=\"1.0\"?>", kText},
                    SniffCase{"Pdf", "%PDF-1.7\n", "application/pdf"},
                    SniffCase{"PdfNoWhitespaceSkip", " %PDF-1.7\n", kText},
                    SniffCase{"PostScript", "%!PS-Adobe-3.0\n", "application/postscript"}),
    [](const auto& info) { return info.param.name; });

// The mark decides before anything else. The UTF-16 rows hold a NUL that would otherwise make them
// binary, and the UTF-8 row stays plain text although "<html>" follows. A mark counts only at
// offset 0.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, SniffTest,
    testing::Values(SniffCase{"Utf16Be", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
                    SniffCase{"Utf16Le", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
                    SniffCase{"Utf8", "\xEF\xBB\xBF<html>", kText},
                    SniffCase{"NoWhitespaceSkip", " \xFE\xFFxy", kText}),
    [](const auto& info) { return info.param.name; });

// Icon and Cursor differ in their third byte and share one type. "RIFF" alone settles nothing: the
// four size bytes after it vary, and the name at offset 8 tells WebP here from AVI and WAVE in the
// next suite.
INSTANTIATE_TEST_SUITE_P(
    Images, SniffTest,
    testing::Values(SniffCase{"Icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
                    SniffCase{"Cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
                    SniffCase{"Bmp", "BM\x36\0\0\0"s, "image/bmp"},
                    SniffCase{"Gif87", "GIF87a\x01\0", "image/gif"},
                    SniffCase{"Gif89", "GIF89a\x01\0", "image/gif"},
                    SniffCase{"Webp", "RIFF\x24\x10\0\0WEBPVP8 "s, "image/webp"},
                    SniffCase{"Png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
                    SniffCase{"Jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"}),
    [](const auto& info) { return info.param.name; });

// An MP4 needs an "mp4" brand inside the stated box. Bytes 12 to 15 are the minor version and do
// not count as a brand. With size 0x10 the brand at offset 16 lies outside the box, 0x20 claims 32
// bytes where 16 exist, and 0x13 is no multiple of four. These near misses are binary because
// their size field holds NULs.
INSTANTIATE_TEST_SUITE_P(
    AudioVideo, SniffTest,
    testing::Values(SniffCase{"Aiff", "FORM\0\0\x10\0AIFFCOMM"s, "audio/aiff"},
                    SniffCase{"Mp3", "ID3\x04\0\0"s, "audio/mpeg"},
                    SniffCase{"Ogg", "OggS\0\x02"s, "application/ogg"},
                    SniffCase{"OggWrongVersion", "OggS\x01\x02"s, kBinary},
                    SniffCase{"Midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
                    SniffCase{"Avi", "RIFF\0\x10\0\0AVI LIST"s, "video/avi"},
                    SniffCase{"Wave", "RIFF\0\x10\0\0WAVEfmt "s, "audio/wave"},
                    SniffCase{"Mp4MajorBrand", ftyp('\x14', "mp42\0\0\0\0isom"s), "video/mp4"},
                    SniffCase{"Mp4CompatibleBrand", ftyp('\x18', "isom\0\0\x02\0iso2mp41"s),
                              "video/mp4"},
                    SniffCase{"Mp4MinorVersionIsNoBrand", ftyp('\x10', "isommp41"), kBinary},
                    SniffCase{"Mp4BrandPastBox", ftyp('\x10', "isom\0\0\0\0mp41"s), kBinary},
                    SniffCase{"Mp4BoxLongerThanData", ftyp('\x20', "mp42\0\0\0\0"s), kBinary},
                    SniffCase{"Mp4BoxNotWordSized", ftyp('\x13', "mp42\0\0\0\0abc"s), kBinary},
                    SniffCase{"Mp4BoxTooSmall", ftyp('\x08', "mp42"), kBinary},
                    SniffCase{"Webm", "\x1A\x45\xDF\xA3\x9F\x42"s, "video/webm"}),
    [](const auto& info) { return info.param.name; });

// The EOT mark "LP" sits at offset 34, after bytes that may be anything. One byte earlier it is
// not recognised, and as the filler is printable the result is plain text.
INSTANTIATE_TEST_SUITE_P(
    Fonts, SniffTest,
    testing::Values(SniffCase{"Eot", std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},
                    SniffCase{"EotMagicMisplaced", std::string(33, 'x') + "LP", kText},
                    SniffCase{"TrueType", "\0\x01\0\0\0\x0C"s, "font/ttf"},
                    SniffCase{"OpenType", "OTTO\0\x0A"s, "font/otf"},
                    SniffCase{"Collection", "ttcf\0\x01"s, "font/collection"},
                    SniffCase{"Woff", "wOFF\0\x01"s, "font/woff"},
                    SniffCase{"Woff2", "wOF2\0\x01"s, "font/woff2"}),
    [](const auto& info) { return info.param.name; });

// RAR is known by the bytes after 0x07: a 0, or a 1 followed by a 0. A 2 there matches neither,
// and the control bytes make the body binary.
INSTANTIATE_TEST_SUITE_P(
    Archives, SniffTest,
    testing::Values(SniffCase{"Gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
                    SniffCase{"Zip", "PK\x03\x04\x14\0"s, "application/zip"},
                    SniffCase{"Rar4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
                    SniffCase{"Rar5", "Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
                    SniffCase{"RarUnknownVersion", "Rar!\x1A\x07\x02\0"s, kBinary},
                    SniffCase{"Wasm", "\0asm\x01\0\0\0"s, "application/wasm"}),
    [](const auto& info) { return info.param.name; });

// Only the first 512 bytes count: a NUL at index 511 makes the body binary, one at index 512 goes
// unseen, and so does a tag after 512 spaces. Escape and form feed are allowed in text, vertical
// tab is not, and an empty body is text.
INSTANTIATE_TEST_SUITE_P(
    Fallback, SniffTest,
    testing::Values(SniffCase{"Empty", "", kText},
                    SniffCase{"Cyrillic", "Привет, мир! Модель отвечает.", kText},
                    SniffCase{"EscapeIsText", "\x1B[1mbold\x1B[0m\f\r\n\t", kText},
                    SniffCase{"ControlByte", "abc\x01xyz", kBinary},
                    SniffCase{"VerticalTab", "abc\x0B", kBinary},
                    SniffCase{"BinaryByteAt511", std::string(511, 'a') + '\0', kBinary},
                    SniffCase{"BinaryByteAt512", std::string(512, 'a') + '\0', kText},
                    SniffCase{"TagPast512", std::string(512, ' ') + "<html>", kText}),
    [](const auto& info) { return info.param.name; });

}  // namespace
