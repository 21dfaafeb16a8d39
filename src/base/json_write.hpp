#pragma once

#include <string>
#include <string_view>

namespace morvek::base {

// Appends text as a JSON string: quoted; control characters, <, >, &, U+2028
// and U+2029 escaped; each byte that starts no valid UTF-8 sequence as \ufffd.
void append_json_string(std::string& out, std::string_view text);

// Writes one compact JSON object, members in the order they are added.
class JsonObjectWriter {
 public:
  JsonObjectWriter& add_string(std::string_view key, std::string_view value);
  JsonObjectWriter& add_bool(std::string_view key, bool value);
  // The object closed by its brace and one line feed.
  std::string finish_line();

 private:
  void begin_member(std::string_view key);
  std::string out_ = "{";
};

}  // namespace morvek::base
