// The console section: prompt form and output area, as fragment or full page.
#include "base/html.hpp"
#include "site/handlers_llm.hpp"
#include "site/htmx.hpp"
#include "site/page_shell.hpp"

namespace morvek::site {

void renderConsole(const llm::ActiveEndpoint& endpoint, http::ResponseWriter& w) {
  const std::string model = endpoint.model();
  std::string out = "<h2>LLM Console</h2><p>Текущая модель: <strong>";
  // The model name can come from a submitted form, so it goes into the markup only escaped.
  base::append_html_escaped(out, model);
  // The answer to the form replaces what is inside #llm-output, so hx-target and the id of the div
  // below must stay the same.
  out +=
      "</strong></p>"
      "<form hx-post=\"/api/llm/query\" hx-target=\"#llm-output\" hx-swap=\"innerHTML\">"
      "<textarea name=\"prompt\" rows=\"4\" style=\"width:100%\"></textarea><br>"
      "<button type=\"submit\">Отправить</button></form>"
      "<div id=\"llm-output\" style=\"margin-top:20px; border:1px solid #ddd; padding:10px;\">"
      "Ожидание ответа...</div>";
  w.write(out);
}

void llmConsoleHandler(const llm::ActiveEndpoint& endpoint, http::ResponseWriter& w,
                       const http::Request& r) {
  // htmx puts the bare fragment into a page that is already open; a direct visit needs the page
  // around it.
  if (is_htmx_request(r)) return renderConsole(endpoint, w);
  const PageShell& shell = console_page_shell();
  // Keep this order: head ends just inside the content div and tail starts with its closing tag.
  // If the start page has no such div, both are empty and the fragment goes out alone.
  w.write(shell.head);
  renderConsole(endpoint, w);
  w.write(shell.tail);
}

}  // namespace morvek::site
