// The connection badge: one probe of the active host per request.
#include "base/html.hpp"
#include "http_client/client.hpp"
#include "http_client/url.hpp"
#include "site/handlers_llm.hpp"

namespace morvek::site {
namespace {

// Any HTTP answer counts: only whether the server is there matters, not what it says.
[[nodiscard]] bool probe(const std::string& host, const http_client::ClientLimits& limits) {
  http_client::ClientRequest request;
  request.url = http_client::join_url(host, "/api/tags");
  request.limits = limits;
  const auto result = http_client::perform(
      request, [](const http_client::ResponseHead&) { return false; },
      [](std::string_view) { return false; });
  return result.has_value();
}

}  // namespace

void llmStatusHandler(const llm::ActiveEndpoint& endpoint,
                      const http_client::ClientLimits& probe_limits, http::ResponseWriter& w,
                      const http::Request&) {
  const bool online = probe(endpoint.host(), probe_limits);
  const std::string model = endpoint.model();  // after the probe: the model active now
  std::string out = online
                        ? "<span style=\"padding:4px 8px; border-radius:4px; background:#e6ffed; "
                          "color:#137333;\">Ollama: online</span>"
                        : "<span style=\"padding:4px 8px; border-radius:4px; background:#fee; "
                          "color:#900;\">Ollama: offline</span>";
  out += "&nbsp;<span>Модель: <strong>";
  base::append_html_escaped(out, model);
  out += "</strong></span>";
  w.write(out);
}

}  // namespace morvek::site
