/*
 * Compares text with a wanted text or with a file of the source tree, and turns a mismatch into a
 * short report. Both texts are cut into pieces and walked side by side to the first pair that
 * differs. The comparison with a file builds on the one between two texts, and writes the whole
 * text out when they differ or the file cannot be read.
 */
#include "golden.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace morvek::testing {
namespace {

constexpr std::size_t kContext = 2;

// Pieces end at a line's end or a tag's end, so a page written on one line still reads as a
// list of short pieces.
[[nodiscard]] std::vector<std::string_view> pieces(std::string_view text) {
  // The views point into text, whose bytes must outlive them. Each piece keeps its end mark, so
  // "<p>hi\n" gives "<p>" and "hi\n".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '>') {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The piece in quotes, control characters written as escapes; UTF-8 text stays readable.
[[nodiscard]] std::string quoted(std::string_view piece) {
  std::string out = "\"";
  for (const char c : piece) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Stops before to and numbers pieces from 1. When to lies past the last piece a note says so,
// which is how a text that stops early shows up.
void show(std::ostringstream& out, const char* label, const std::vector<std::string_view>& all,
          std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < std::min(to, all.size()); ++i)
    out << label << i + 1 << ": " << quoted(all[i]) << "\n";
  if (to > all.size()) out << label << "(the text ends after piece " << all.size() << ")\n";
}

[[nodiscard]] std::string describe_difference(std::string_view want, std::string_view got) {
  const auto want_pieces = pieces(want);
  const auto got_pieces = pieces(got);
  std::size_t first = 0;
  while (first < want_pieces.size() && first < got_pieces.size() &&
         want_pieces[first] == got_pieces[first])
    ++first;
  // The sizes are unsigned, so this subtracts only when it cannot wrap: first 5 starts the context
  // at 3, first 1 at 0.
  const std::size_t from = first > kContext ? first - kContext : 0;
  std::ostringstream out;
  out << "first difference in piece " << first + 1 << "\n";
  show(out, "       ", want_pieces, from, first);
  show(out, "  want ", want_pieces, first, first + kContext + 1);
  show(out, "  got  ", got_pieces, first, first + kContext + 1);
  return out.str();
}

// None means the file could not be opened; an empty file gives an empty string.
[[nodiscard]] std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

[[nodiscard]] std::string source_path(std::string_view path) {
  return std::string(MORVEK_SOURCE_DIR) + "/" + std::string(path);
}

// Leaves the text in the build folder's golden-actual/, for a full diff or a new golden file, and
// says where: the working directory may be the source tree, which must not gather such files.
std::string keep(std::string_view path, std::string_view text) {
  const auto written =
      std::filesystem::path(MORVEK_GOLDEN_ACTUAL_DIR) / std::filesystem::path(path).filename();
  // If the folder cannot be made, opening the file fails too, and the flush below reports it.
  std::error_code ignored;
  std::filesystem::create_directories(written.parent_path(), ignored);
  std::ofstream out(written, std::ios::binary);
  out << text;
  if (!out.flush()) return "the whole text could not be written to " + written.string();
  return "the whole text is in " + written.string();
}

}  // namespace

::testing::AssertionResult same_text(std::string_view want, std::string_view got) {
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe_difference(want, got);
}

std::string read_source_file(std::string_view path) {
  auto text = read_file(source_path(path));
  if (!text) throw std::runtime_error("cannot read " + source_path(path));
  return *text;
}

::testing::AssertionResult matches_file(std::string_view path, std::string_view text) {
  const auto want = read_file(source_path(path));
  if (!want) {
    return ::testing::AssertionFailure()
           << "cannot read " << source_path(path) << "; " << keep(path, text);
  }
  auto same = same_text(*want, text);
  // Returning here keeps a match from writing any file.
  if (same) return same;
  return same << "(want: " << path << ", " << keep(path, text) << ")";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so replacing "a" by "aa" turns "aba" into "aabaa"
  // and ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace morvek::testing
