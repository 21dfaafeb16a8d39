#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::base {

// Appends text as a JSON string: quoted; control characters, <, >, &, U+2028
// and U+2029 escaped; each byte that starts no valid UTF-8 sequence as \ufffd.
void append_json_string(std::string& out, std::string_view text);

// Appends text from byte `from` on as the inside of a JSON string, escaped as
// append_json_string escapes it, a whole character at a time, until out holds at least
// `until` bytes or the text ends. Returns where it stopped, for the next call: a long text
// is written in pieces that join into what one call writes.
std::size_t append_json_escaped(std::string& out, std::string_view text, std::size_t from,
                                std::size_t until);

}  // namespace morvek::base
