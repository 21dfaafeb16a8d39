#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::base {

// For a text that grows a few bytes at a time to megabytes, such as a streamed answer, and
// is then kept.

namespace detail {
// Makes room for `more` bytes past the end, as append_growing says.
void grow(std::string& text, std::size_t more);
}  // namespace detail

// Appends `piece`. When the text must grow, its capacity doubles, and a large new buffer
// has all its pages mapped by one request to the system before the text is copied in,
// rather than by a fault at the first write to each page.
inline void append_growing(std::string& text, std::string_view piece) {
  if (text.capacity() - text.size() < piece.size()) detail::grow(text, piece.size());
  text.append(piece);
}

// Gives the whole pages of spare capacity past the end of the text back to the system, so
// that a text kept for long holds no memory it does not use.
void release_spare_pages(std::string& text);

}  // namespace morvek::base
