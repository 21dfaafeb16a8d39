#pragma once

#include <string>
#include <string_view>

#include "http/authority.hpp"
#include "http/handler.hpp"

namespace morvek::site {

// Whether the authority a request is for (as the request parser read it) names this machine:
// an IP address, localhost or a name under .localhost, or the machine's own name (also with
// .local). Names an attacker's DNS could point here are forbidden.
[[nodiscard]] bool host_allowed(const http::Authority& authority, std::string_view machine_name);

// Whether a request comes from one of morvek's own pages, a typed address or
// a client that is not a browser, rather than from another site.
[[nodiscard]] bool same_site(const http::Request& r);

// Sends a request whose Host is not allowed to a 403 answer, before any route.
[[nodiscard]] http::Dispatch with_host_check(http::Dispatch next);

// Forbids (403) a cross-site request, so the handler has no effect.
[[nodiscard]] http::Handler same_site_only(http::Handler next);

}  // namespace morvek::site
