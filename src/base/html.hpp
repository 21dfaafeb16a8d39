#pragma once

#include <string>
#include <string_view>

namespace morvek::base {

// Escapes & < > " ' as character references, so the text shows as text.
[[nodiscard]] std::string html_escape(std::string_view text);

// Appends the escaped text to out.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace morvek::base
