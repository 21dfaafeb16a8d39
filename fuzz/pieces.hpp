#pragma once

// Shared by the targets that read a body as it arrives: the input names the
// points where the network cut the body, and each piece is fed on its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace morvek::fuzz {

// A fuzz input read as "<cut offsets>\n<body>"; without a line feed it is all
// body. Offsets are decimal numbers separated by anything else.
struct CutInput {
  std::string_view body;
  std::vector<std::size_t> cuts;  // ascending, inside the body
};

inline CutInput read_cut_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CutInput out;
  const std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) {
    out.body = input;
    return out;
  }
  // The body is the tail of libFuzzer's own buffer, so it ends where the
  // allocation ends and a read past it is caught.
  out.body = input.substr(nl + 1);
  std::size_t value = 0;
  bool in_number = false;
  for (const char c : input.substr(0, nl + 1)) {
    if (c >= '0' && c <= '9') {
      value = (value * 10 + static_cast<std::size_t>(c - '0')) % 1'000'003;
      in_number = true;
    } else if (in_number) {
      if (!out.body.empty()) out.cuts.push_back(value % out.body.size());
      value = 0;
      in_number = false;
    }
  }
  std::sort(out.cuts.begin(), out.cuts.end());
  return out;
}

// The body fed one byte at a time; a long body in pieces of a few bytes, so
// that a run still makes hundreds of executions a second.
inline std::vector<std::size_t> small_pieces(std::string_view body) {
  const std::size_t step = 1 + body.size() / 512;
  std::vector<std::size_t> cuts;
  for (std::size_t i = step; i < body.size(); i += step) cuts.push_back(i);
  return cuts;
}

// Feeds the body cut at the given offsets, each piece copied into a heap
// block of exactly its size so that a read past a piece is caught. Stops when
// feed returns false; returns false then, true when the body ran out.
template <class Feed>
bool feed_pieces(std::string_view body, const std::vector<std::size_t>& cuts, Feed&& feed) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    if (end <= start) continue;
    const std::size_t n = end - start;
    const auto block = std::make_unique<char[]>(n);
    std::memcpy(block.get(), body.data() + start, n);
    if (!feed(std::string_view(block.get(), n))) return false;
    start = end;
  }
  return true;
}

}  // namespace morvek::fuzz
