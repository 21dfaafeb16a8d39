#include "http_client/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/ascii.hpp"

namespace morvek::http_client {
namespace {

// An origin as curl reads it, the host lower-cased; none when the URL cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// One part of a parsed URL, the scheme's own port when none is written.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string out = base::ascii_lower(text);
  curl_free(text);
  return out;
}

std::optional<Origin> origin_of(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    auto scheme = url_part(url, CURLUPART_SCHEME);
    auto host = url_part(url, CURLUPART_HOST);
    auto port = url_part(url, CURLUPART_PORT);
    if (scheme && host && port) origin = Origin{*scheme, *host, *port};
  }
  curl_url_cleanup(url);
  return origin;
}

}  // namespace

std::optional<std::string> url_problem(std::string_view url) {
  for (const char c : url) {
    if (c == ' ') return "the URL holds a space";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "the URL holds a control character";
    }
  }
  std::string_view rest;
  if (base::istarts_with(url, "http://")) {
    rest = url.substr(7);
  } else if (base::istarts_with(url, "https://")) {
    rest = url.substr(8);
  } else if (const auto colon = url.find("://");
             colon != std::string_view::npos && base::is_uri_scheme(url.substr(0, colon))) {
    return fmt::format("unsupported scheme \"{}\" (only http and https)", url.substr(0, colon));
  } else {
    return std::string("the URL does not begin with http:// or https://");
  }

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "the URL has an unclosed [ in its host";
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return "the URL has no host";
  return std::nullopt;
}

std::string join_url(std::string_view base, std::string_view path) {
  const auto scheme_end = base.find("://");
  const std::size_t keep = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  while (base.size() > keep && base.back() == '/') base.remove_suffix(1);
  std::string url;
  url.reserve(base.size() + path.size());
  url.append(base).append(path);
  return url;
}

std::string shown_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, start + colon));
  shown.append(url.substr(start + at));
  return shown;
}

bool same_origin(const std::string& a, const std::string& b) {
  const auto first = origin_of(a);
  return first && first == origin_of(b);
}

}  // namespace morvek::http_client
