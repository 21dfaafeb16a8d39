// The model picker: connect form, connection error, or a server's model list.
#include <fmt/format.h>

#include "base/html.hpp"
#include "http_client/url.hpp"
#include "llm/models.hpp"
#include "llm/state.hpp"
#include "site/handlers_llm.hpp"

namespace morvek::site {
namespace {

// The default host is only a placeholder, which browsers do not submit: sending the form untouched
// gives an empty host, and llmModelsHandler answers with this same form again.
[[nodiscard]] std::string connect_form() {
  return fmt::format(
      "<h2>Подключение к Ollama</h2><form hx-get=\"/api/llm/models\" hx-target=\"#content\">"
      "<input type=\"text\" name=\"host\" placeholder=\"{}\" style=\"width:300px;\">"
      "<button type=\"submit\">Получить модели</button></form>",
      base::html_escape(llm::kDefaultHost));
}

// Carries the host along in a hidden field, so the selection posts address and model together.
// With no names the list is still drawn, just without options.
[[nodiscard]] std::string model_list_form(const std::string& host,
                                          const std::vector<std::string>& names) {
  // The heading is for the eye and leaves a password out; the selection takes the address whole.
  std::string out = fmt::format(
      "<h2>Модели на {}</h2><form hx-post=\"/api/llm/select\" hx-target=\"#content\">"
      "<input type=\"hidden\" name=\"host\" value=\"{}\"><select name=\"model\">",
      base::html_escape(http_client::shown_url(host)), base::html_escape(host));
  for (const auto& name : names) {
    // Escaped once for both places it fills, the quoted attribute and the visible text; the
    // browser decodes it, so the exact name is posted back.
    const std::string escaped = base::html_escape(name);
    out += fmt::format("<option value=\"{0}\">{0}</option>", escaped);
  }
  out += "</select><button type=\"submit\">Выбрать</button></form>";
  return out;
}

}  // namespace

void llmModelsHandler(http::ResponseWriter& w, const http::Request& r) {
  const std::string host = r.query_value("host");
  if (host.empty()) return w.write(connect_form());
  // Waits on the named server, hence the route's kMayBlock pace.
  const auto names = llm::GetModelsFromHost(host, r.client_gone.get());
  // Sent as an ordinary fragment with no error status set here, since htmx by default does not
  // swap in 4xx or 5xx answers.
  if (!names) {
    return w.write("<p style=\"color:red;\">Ошибка подключения: " +
                   base::html_escape(names.error().text()) + "</p>");
  }
  w.write(model_list_form(host, *names));
}

}  // namespace morvek::site
