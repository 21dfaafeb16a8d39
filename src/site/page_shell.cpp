/*
 * Splits the embedded start page around its content area, so that a section can be written between
 * the two halves. The first call of console_page_shell() makes the cut; later calls return the
 * same views into text kept for the rest of the run.
 */
#include "site/page_shell.hpp"

#include <string>

#include "site/webfs.hpp"

namespace morvek::site {
namespace {

constexpr std::string_view kContentOpen = "<div id=\"content\">";
constexpr std::string_view kTitleOpen = "<title>";
constexpr std::string_view kTitleClose = "</title>";

struct Shell {
  std::string head, tail;
};

// Cuts the start page so the console page cannot drift apart from it.
[[nodiscard]] Shell make_shell() {
  const auto tree = WebFS();
  const auto index = tree ? tree->open("index.html") : std::nullopt;
  const std::string page(index ? index->bytes : "");
  Shell shell;
  const auto content = page.find(kContentOpen);
  if (content == std::string::npos) return shell;
  const auto inner = content + kContentOpen.size();
  shell.head = page.substr(0, inner);
  // The first closing div ends the content area, so that area must hold no div of its own in the
  // start page.
  const auto close = page.find("</div>", inner);
  shell.tail = close == std::string::npos ? std::string() : page.substr(close);
  const auto title = shell.head.find(kTitleOpen);
  const auto title_end = shell.head.find(kTitleClose);
  // The tail is already cut, so a title of another length shifts nothing.
  if (title != std::string::npos && title_end != std::string::npos) {
    const auto text = title + kTitleOpen.size();
    shell.head.replace(text, title_end - text, "LLM Console");
  }
  return shell;
}

}  // namespace

const PageShell& console_page_shell() {
  static const Shell shell = make_shell();
  // Points into shell, which must therefore be built first and stay unchanged.
  static const PageShell view{shell.head, shell.tail};
  return view;
}

}  // namespace morvek::site
