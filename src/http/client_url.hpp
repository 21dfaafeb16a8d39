#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::http {

// Why the client refuses this URL, or nothing when it is an http or https URL
// with a host and without spaces or control bytes. Nothing is guessed.
std::optional<std::string> url_refusal(std::string_view url);

}  // namespace morvek::http
