#pragma once

#include <string_view>

namespace morvek::site {

// The start page split around its content area, with the console's title:
// head (up to the content area's opening tag) and tail (from its closing tag).
struct PageShell {
  std::string_view head;
  std::string_view tail;
};

// The console page's shell, made once from the embedded start page.
[[nodiscard]] const PageShell& console_page_shell();

}  // namespace morvek::site
