#include "http/detail/request_grammar.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/ascii.hpp"
#include "http/detail/request_parser.hpp"

namespace morvek::http::detail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), base::is_token_char);
}

// VCHAR and obs-text: what a target or field may hold besides blanks (RFC 5234, RFC 9110 §5.5).
bool is_visible(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x7e) || u >= 0x80;
}

// unreserved / sub-delims (RFC 3986 §2.2, §2.3): a reg-name's bytes besides pct-encoded.
constexpr std::array<bool, 256> kNameChars = base::alnum_and("-._~!$&'()*+,;=");

bool is_name_char(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// The elements of a comma-separated list, empty ones skipped (RFC 9110 §5.6.1).
template <class F>
bool each_element(std::string_view list, F&& f) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto element = base::trim_blanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!element.empty() && !f(element)) return false;
  }
  return true;
}

// HTTP-version = "HTTP/" DIGIT "." DIGIT (§2.3); a later minor version of HTTP/1 is served as
// the latest this server speaks, another major version not at all (RFC 9110 §2.5, §15.6.6).
Parsed<int> read_version(std::string_view text) {
  if (text.size() != 8 || !text.starts_with("HTTP/") || !is_digit(text[5]) || text[6] != '.' ||
      !is_digit(text[7])) {
    return tl::unexpected(kBadRequest);
  }
  if (text[5] != '1') return tl::unexpected(Refusal{505, "505 HTTP Version Not Supported"});
  return text[7] == '0' ? 10 : 11;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ) (RFC 3986 §3.2.2).
bool is_reg_name(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || base::hex_value(s[i + 1]) < 0 || base::hex_value(s[i + 2]) < 0)
        return false;
      i += 2;
    } else if (!is_name_char(s[i])) {
      return false;
    }
  }
  return true;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]" (RFC 3986 §3.2.2): its bytes here, its
// address where it is used.
bool is_ip_literal(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  const auto inside = s.substr(1, s.size() - 2);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return c == ':' || is_name_char(c); });
}

// absolute-form = absolute-URI (§3.2.2), of a URI with an authority: scheme "://" authority
// path-abempty [ "?" query ]. The authority, or none when the target is not of that form.
std::optional<std::string_view> absolute_authority(std::string_view target) {
  const auto colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const auto scheme = target.substr(0, colon);
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
    return std::nullopt;
  }
  const auto rest = target.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// ext-val = token / quoted-string (§7.1.1, RFC 9110 §5.6.4): how many bytes it takes, or
// none when it is neither.
std::optional<std::size_t> read_extension_value(std::string_view s) {
  if (s.empty() || s.front() != '"') {
    const auto end = std::find_if_not(s.begin(), s.end(), base::is_token_char);
    if (end == s.begin()) return std::nullopt;
    return static_cast<std::size_t>(end - s.begin());
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] == '\\' && ++i == s.size()) return std::nullopt;
    if (!is_visible(s[i]) && !is_blank(s[i])) return std::nullopt;
  }
  return std::nullopt;
}

// Content-Length = 1*DIGIT (RFC 9110 §8.6), of a size that can be counted.
Parsed<std::uint64_t> read_length(std::string_view value) {
  if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), is_digit)) {
    return tl::unexpected(kBadRequest);
  }
  std::uint64_t length = 0;
  for (const char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
  return length;
}

// The codings of every Transfer-Encoding line, in order; chunked must be last and once, and is
// the only one this server reads (§6.1, §7).
Parsed<bool> read_transfer_codings(const HeaderList& fields) {
  std::size_t codings = 0, chunked_at = 0, chunked = 0;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Transfer-Encoding")) continue;
    const std::size_t before = codings;
    const bool listed = each_element(value, [&](std::string_view coding) {
      ++codings;
      if (!base::iequals(coding, "chunked")) return is_token(coding.substr(0, coding.find(';')));
      ++chunked;
      chunked_at = codings;
      return true;
    });
    // A line that names no coding frames the body for one reader and not for another (§6.3).
    if (!listed || codings == before) return tl::unexpected(kBadRequest);
  }
  if (codings == 0) return false;
  // Without chunked last the body's end cannot be known: the connection cannot go on.
  if (chunked != 1 || chunked_at != codings) return tl::unexpected(kBadRequest);
  if (codings > 1) return tl::unexpected(Refusal{501, "501 Not Implemented"});
  return true;
}

}  // namespace

Parsed<RequestLine> read_request_line(std::string_view line) {
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return tl::unexpected(kBadRequest);
  RequestLine out{line.substr(0, first), line.substr(first + 1, last - first - 1),
                  TargetForm::kOrigin, 0};
  if (!is_token(out.method)) return tl::unexpected(kBadRequest);
  // A target is printable ASCII: a space, a control or a byte past ASCII may split it
  // otherwise for another reader (§3.2).
  if (out.target.empty() || !std::all_of(out.target.begin(), out.target.end(),
                                         [](char c) { return c >= 0x21 && c <= 0x7e; })) {
    return tl::unexpected(kBadRequest);
  }
  const auto version = read_version(line.substr(last + 1));
  if (!version) return tl::unexpected(version.error());
  out.version = *version;
  if (out.target == "*") {
    // The asterisk form is for OPTIONS only (§3.2.4).
    if (out.method != "OPTIONS") return tl::unexpected(kBadRequest);
    out.form = TargetForm::kAsterisk;
  } else if (out.target.front() != '/') {
    const auto authority = absolute_authority(out.target);
    if (!authority || !is_authority(*authority)) return tl::unexpected(kBadRequest);
    out.form = TargetForm::kAbsolute;
  }
  return out;
}

Parsed<Field> read_field_line(std::string_view line) {
  // A line that starts with a blank folds onto the one above (obs-fold, §5.2) or sits before
  // the first field (§2.2): either may be read two ways.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return tl::unexpected(kBadRequest);
  Field out{line.substr(0, colon), base::trim_blanks(line.substr(colon + 1))};
  // Also refuses a blank before the colon (§5.1).
  if (!is_token(out.name)) return tl::unexpected(kBadRequest);
  // A control byte in a value (NUL, a bare CR) is invalid and dangerous (RFC 9110 §5.5).
  if (!std::all_of(out.value.begin(), out.value.end(),
                   [](char c) { return is_visible(c) || is_blank(c); })) {
    return tl::unexpected(kBadRequest);
  }
  return out;
}

bool is_authority(std::string_view text) {
  auto host = text;
  if (!text.empty() && text.front() == '[') {
    host = text.substr(0, text.find(']') + 1);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
  }
  auto port = text.substr(host.size());
  if (!port.empty()) {
    if (port.front() != ':') return false;
    port.remove_prefix(1);
  }
  // An empty host names no host at all: an "http" URI must have one (RFC 9110 §4.2.1).
  if (host.empty() || !std::all_of(port.begin(), port.end(), is_digit)) return false;
  return host.front() == '[' ? is_ip_literal(host) : is_reg_name(host);
}

Parsed<std::string> read_host(const HeaderList& fields, std::string_view target, TargetForm form,
                              int version) {
  const std::string* host = nullptr;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Host")) continue;
    // Two Host lines: two readers may each take another (§3.2).
    if (host != nullptr) return tl::unexpected(kBadRequest);
    host = &value;
  }
  if (host == nullptr && version >= 11) {
    return tl::unexpected(Refusal{400, "400 Bad Request: missing required Host header"});
  }
  if (host != nullptr && !is_authority(*host)) return tl::unexpected(kBadRequest);
  // An absolute target names the host itself, and the Host line is ignored (§3.2.2).
  if (form == TargetForm::kAbsolute) return std::string(*absolute_authority(target));
  return host != nullptr ? *host : std::string();
}

Parsed<BodyFraming> read_framing(const HeaderList& fields, int version) {
  const auto chunked = read_transfer_codings(fields);
  if (!chunked) return tl::unexpected(chunked.error());
  const std::string* length = nullptr;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Content-Length")) continue;
    // Two lengths, even equal ones, are one more way to read the body than one (§6.3).
    if (length != nullptr) return tl::unexpected(kBadRequest);
    length = &value;
  }
  if (*chunked) {
    // A coding beside a length, or in HTTP/1.0, frames the body two ways (§6.1).
    if (length != nullptr || version < 11) return tl::unexpected(kBadRequest);
    return BodyFraming{Framing::kChunked, 0};
  }
  if (length == nullptr) return BodyFraming{Framing::kNone, 0};
  const auto bytes = read_length(*length);
  if (!bytes) return tl::unexpected(bytes.error());
  return BodyFraming{*bytes == 0 ? Framing::kNone : Framing::kLength, *bytes};
}

bool keeps_alive(const HeaderList& fields, int version) {
  bool close = false, keep_alive = false;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Connection")) continue;
    each_element(value, [&](std::string_view option) {
      close = close || base::iequals(option, "close");
      keep_alive = keep_alive || base::iequals(option, "keep-alive");
      return true;
    });
  }
  return !close && (version >= 11 || keep_alive);
}

Parsed<std::uint64_t> read_chunk_line(std::string_view line) {
  // chunk-size = 1*HEXDIG, of a size that can be counted.
  std::size_t i = 0;
  std::uint64_t size = 0;
  for (; i < line.size() && base::hex_value(line[i]) >= 0; ++i) {
    if (size >> 59 != 0) return tl::unexpected(kBadRequest);
    size = size * 16 + static_cast<std::uint64_t>(base::hex_value(line[i]));
  }
  if (i == 0) return tl::unexpected(kBadRequest);
  // chunk-ext = *( BWS ";" BWS ext-name [ BWS "=" BWS ext-val ] ), ext-val = token /
  // quoted-string (§7.1.1); read only to be skipped.
  auto rest = line.substr(i);
  while (!rest.empty()) {
    rest = base::trim_blanks(rest);
    if (rest.empty() || rest.front() != ';') return tl::unexpected(kBadRequest);
    rest = base::trim_blanks(rest.substr(1));
    const auto name_end = std::find_if_not(rest.begin(), rest.end(), base::is_token_char);
    if (name_end == rest.begin()) return tl::unexpected(kBadRequest);
    rest.remove_prefix(static_cast<std::size_t>(name_end - rest.begin()));
    const auto after_blanks = base::trim_blanks(rest);
    if (after_blanks.empty() || after_blanks.front() != '=') continue;
    rest = base::trim_blanks(after_blanks.substr(1));
    const auto value = read_extension_value(rest);
    if (!value) return tl::unexpected(kBadRequest);
    rest.remove_prefix(*value);
  }
  // The trims above also take blanks off the line's end, where chunk-ext allows none: it ends in
  // a name or a value (§7.1.1).
  if (!line.empty() && is_blank(line.back())) return tl::unexpected(kBadRequest);
  return size;
}

}  // namespace morvek::http::detail
