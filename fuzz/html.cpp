// HTML escaping: the output holds no <, >, " or ', every & starts one of the
// five references, and undoing the references gives the input back.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/html.hpp"
#include "check.hpp"

namespace {

constexpr std::pair<std::string_view, char> kReferences[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};

// Undoes the five references; false at an & that starts none of them.
bool unescape(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    bool known = false;
    for (const auto& [reference, c] : kReferences) {
      if (text.substr(i).starts_with(reference)) {
        out += c;
        i += reference.size();
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = morvek::base::html_escape(text);
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
  std::string back;
  FUZZ_CHECK(unescape(escaped, back) && back == text);

  // Appending keeps what was there.
  std::string out = "<p>";
  morvek::base::append_html_escaped(out, text);
  FUZZ_CHECK(out == "<p>" + escaped);
  return 0;
}
