#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::http_client {

// What is wrong with this URL for the client, or nothing when it is an http or https URL
// with a host and without spaces or control bytes. Nothing is guessed.
[[nodiscard]] std::optional<std::string> url_problem(std::string_view url);

// The URL of path (which begins with "/") on the server at base: base with its
// trailing slashes dropped, then path. "http://h:11434/" and "http://h:11434"
// give the same URL, and a path prefix stays ("http://h/ollama/" + "/api/tags"
// is "http://h/ollama/api/tags"). The slashes of "scheme://" are never dropped.
[[nodiscard]] std::string join_url(std::string_view base, std::string_view path);

// The URL as it may be shown: a password in its user information is left out
// ("http://user:secret@host" is shown as "http://user@host"); anything else as it is.
[[nodiscard]] std::string shown_url(std::string_view url);

// Whether the two URLs name the same origin: scheme, host and port, a missing port read as the
// scheme's own. False when either cannot be read.
[[nodiscard]] bool same_origin(const std::string& a, const std::string& b);

}  // namespace morvek::http_client
