// Model selection: the one place the active endpoint changes.
#include <optional>

#include "http/response.hpp"
#include "site/handlers_llm.hpp"
#include "site/htmx.hpp"

namespace morvek::site {
namespace {

constexpr std::string_view kConsolePath = "/api/llm/console";

// Turns an empty form value into none, so that store() can tell a missing value from a given one.
[[nodiscard]] std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

void llmSelectHandler(llm::ActiveEndpoint& endpoint, http::ResponseWriter& w,
                      const http::Request& r) {
  auto host = non_empty(r.form_value("host"));
  auto model = non_empty(r.form_value("model"));
  // Stored before the answer is made, so the console loaded next already shows the new choice.
  endpoint.store(std::move(host), std::move(model));
  if (is_htmx_request(r)) {
    // htmx reacts to this header by loading the path as a full page; a 303 would be followed
    // inside its own request.
    w.set_header("HX-Redirect", kConsolePath);
    return;
  }
  // 303 makes the browser fetch the console with GET after the form's POST.
  http::redirect(w, r, kConsolePath, 303);
}

}  // namespace morvek::site
