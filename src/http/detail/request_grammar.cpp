#include "http/detail/request_grammar.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "http/detail/request_parser.hpp"

namespace morvek::http::detail {
namespace {

constexpr auto npos = std::string_view::npos;

tl::unexpected<Refusal> refuse(Refusal refusal) { return tl::unexpected(refusal); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), base::is_token_char);
}

// How many bytes of a token the text starts with.
std::size_t token_length(std::string_view s) {
  return static_cast<std::size_t>(std::find_if_not(s.begin(), s.end(), base::is_token_char) -
                                  s.begin());
}

// VCHAR and obs-text: what a field may hold besides blanks (RFC 5234, RFC 9110 §5.5).
bool is_visible(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x7e) || u >= 0x80;
}

// The text without its leading blanks: BWS and OWS (RFC 9110 §5.6.3).
std::string_view skip_blanks(std::string_view s) {
  return s.substr(std::min(s.find_first_not_of(" \t"), s.size()));
}

// The elements of a comma-separated list, empty ones skipped (RFC 9110 §5.6.1).
template <class F>
bool each_element(std::string_view list, F&& f) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto element = base::trim_blanks(list.substr(0, comma));
    list = comma == npos ? std::string_view() : list.substr(comma + 1);
    if (!element.empty() && !f(element)) return false;
  }
  return true;
}

// HTTP-version = "HTTP/" DIGIT "." DIGIT (§2.3); a later minor version of HTTP/1 is served as
// the latest this server speaks, another major version not at all (RFC 9110 §2.5, §15.6.6).
Parsed<int> read_version(std::string_view text) {
  if (text.size() != 8 || !text.starts_with("HTTP/") || !is_digit(text[5]) || text[6] != '.' ||
      !is_digit(text[7])) {
    return refuse(Refusal::kBadVersion);
  }
  if (text[5] != '1') return refuse(Refusal::kVersionNotSupported);
  return text[7] == '0' ? 10 : 11;
}

// absolute-form = absolute-URI (§3.2.2), of a URI with an authority: scheme "://" authority
// path-abempty [ "?" query]. Its authority, and the rest of it.
Parsed<std::pair<Authority, std::string_view>> read_absolute(std::string_view target) {
  const auto colon = target.find("://");
  if (colon == npos || !base::is_uri_scheme(target.substr(0, colon))) {
    return refuse(Refusal::kBadTarget);
  }
  const auto rest = target.substr(colon + 3);
  const auto end = std::min(rest.find_first_of("/?"), rest.size());
  auto authority = read_authority(rest.substr(0, end));
  if (!authority) return refuse(Refusal::kBadAuthority);
  return std::pair(std::move(*authority), rest.substr(end));
}

// Content-Length = 1*DIGIT (RFC 9110 §8.6), of a size that can be counted.
Parsed<std::uint64_t> read_length(std::string_view value) {
  if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), is_digit)) {
    return refuse(Refusal::kBadLength);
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
    if (!listed) return refuse(Refusal::kBadCoding);
    // A line that names no coding frames the body for one reader and not for another (§6.3).
    if (codings == before) return refuse(Refusal::kEmptyTransferEncoding);
  }
  if (codings == 0) return false;
  // Without chunked last, and once, the body's end cannot be known: the connection cannot go on.
  if (chunked > 1) return refuse(Refusal::kChunkedTwice);
  if (chunked_at != codings) return refuse(Refusal::kNotChunkedLast);
  if (codings > 1) return refuse(Refusal::kCodingNotImplemented);
  return true;
}

// ext-val = token / quoted-string (§7.1.1): how many bytes it takes, 0 when it is neither.
std::size_t extension_value_length(std::string_view s) {
  const std::size_t token = token_length(s);
  return token > 0 ? token : read_quoted_string(s).value_or(0);
}

}  // namespace

Parsed<Target> read_target(std::string_view target, std::string_view method) {
  // A fragment is for the client alone; a request target carries none (§3.2).
  if (target.find('#') != npos) return refuse(Refusal::kFragment);
  if (target == "*") {
    // The asterisk form is for OPTIONS only (§3.2.4).
    if (method != "OPTIONS") return refuse(Refusal::kAsteriskNotForOptions);
    return Target{TargetForm::kAsterisk, std::nullopt, "*", {}};
  }
  Target out{TargetForm::kOrigin, std::nullopt, {}, {}};
  auto rest = target;  // origin-form = absolute-path [ "?" query ] (§3.2.1)
  if (!target.starts_with('/')) {
    auto absolute = read_absolute(target);
    if (!absolute) return refuse(absolute.error());
    out.form = TargetForm::kAbsolute;
    out.authority = std::move(absolute->first);
    rest = absolute->second;
  }
  const auto query = rest.find('?');
  if (query != npos) out.raw_query = rest.substr(query + 1);
  // The absolute form's empty path is "/" (§3.2.2).
  const auto path = query == 0 || rest.empty() ? std::string_view("/") : rest.substr(0, query);
  if (!percent_decode(path, out.path, false)) return refuse(Refusal::kBadEscape);
  return out;
}

Parsed<RequestLine> read_request_line(std::string_view line) {
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  const auto method = line.substr(0, first);
  const auto target = first == last ? std::string_view() : line.substr(first + 1, last - first - 1);
  if (target.empty() || target.find(' ') != npos) return refuse(Refusal::kBadRequestLine);
  if (!is_token(method)) return refuse(Refusal::kBadMethod);
  // A target is printable ASCII: a control or a byte past ASCII may split it otherwise for
  // another reader (§3.2).
  if (!std::all_of(target.begin(), target.end(), [](char c) { return c >= 0x21 && c <= 0x7e; })) {
    return refuse(Refusal::kBadTargetByte);
  }
  const auto version = read_version(line.substr(last + 1));
  if (!version) return refuse(version.error());
  auto read = read_target(target, method);
  if (!read) return refuse(read.error());
  return RequestLine{method, std::move(*read), *version};
}

Parsed<Field> read_field_line(std::string_view line) {
  // A line that starts with a blank folds onto the one above (obs-fold, §5.2) or sits before
  // the first field (§2.2): either may be read two ways.
  if (!line.empty() && is_blank(line.front())) return refuse(Refusal::kFoldedLine);
  const auto colon = line.find(':');
  if (colon == npos) return refuse(Refusal::kFieldWithoutColon);
  Field out{line.substr(0, colon), base::trim_blanks(line.substr(colon + 1))};
  // Also refuses a blank before the colon (§5.1).
  if (!is_token(out.name)) return refuse(Refusal::kBadFieldName);
  // A control byte in a value (NUL, a bare CR) is invalid and dangerous (RFC 9110 §5.5).
  if (!std::all_of(out.value.begin(), out.value.end(),
                   [](char c) { return is_visible(c) || is_blank(c); })) {
    return refuse(Refusal::kBadFieldValue);
  }
  return out;
}

Parsed<Authority> read_host(const HeaderList& fields, const std::optional<Authority>& target,
                            int version) {
  const std::string* host = nullptr;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Host")) continue;
    // Two Host lines: two readers may each take another (§3.2).
    if (host != nullptr) return refuse(Refusal::kTwoHosts);
    host = &value;
  }
  if (host == nullptr && version >= 11) return refuse(Refusal::kMissingHost);
  std::optional<Authority> named;
  if (host != nullptr && !(named = read_authority(*host))) return refuse(Refusal::kBadHost);
  // An absolute target names the host itself, and the Host line is ignored (§3.2.2).
  if (target) return *target;
  return named.value_or(Authority{});
}

Parsed<BodyFraming> read_framing(const HeaderList& fields, int version) {
  const auto chunked = read_transfer_codings(fields);
  if (!chunked) return refuse(chunked.error());
  const std::string* length = nullptr;
  for (const auto& [name, value] : fields) {
    if (!base::iequals(name, "Content-Length")) continue;
    // Two lengths, even equal ones, are one more way to read the body than one (§6.3).
    if (length != nullptr) return refuse(Refusal::kTwoLengths);
    length = &value;
  }
  if (*chunked) {
    // A coding beside a length, or in HTTP/1.0, frames the body two ways (§6.1).
    if (length != nullptr) return refuse(Refusal::kChunkedWithLength);
    if (version < 11) return refuse(Refusal::kChunkedInHttp10);
    return BodyFraming{Framing::kChunked, 0};
  }
  if (length == nullptr) return BodyFraming{Framing::kNone, 0};
  const auto bytes = read_length(*length);
  if (!bytes) return refuse(bytes.error());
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

bool expects_continue(const HeaderList& fields, int version) {
  const std::string* expect = find_header(fields, "Expect");
  // An HTTP/1.0 client knows no interim answer (RFC 9110 §15.2).
  return version >= 11 && expect != nullptr && base::iequals(*expect, "100-continue");
}

Parsed<std::uint64_t> read_chunk_line(std::string_view line) {
  // chunk-size = 1*HEXDIG, of a size that can be counted.
  std::size_t i = 0;
  std::uint64_t size = 0;
  for (; i < line.size() && base::hex_value(line[i]) >= 0; ++i) {
    if (size >> 59 != 0) return refuse(Refusal::kChunkSizeTooLarge);
    size = size * 16 + static_cast<std::uint64_t>(base::hex_value(line[i]));
  }
  if (i == 0) return refuse(Refusal::kBadChunkSize);
  // chunk-ext = *( BWS ";" BWS ext-name [ BWS "=" BWS ext-val ] ) (§7.1.1); read only to be
  // skipped. Blanks come only before a ';' or around a '=': the line ends in a name or a value.
  auto rest = line.substr(i);
  while (!rest.empty()) {
    rest = skip_blanks(rest);
    if (rest.empty()) return refuse(Refusal::kBlankEndsChunkLine);
    if (!rest.starts_with(';')) return refuse(Refusal::kBadChunkExtension);
    rest = skip_blanks(rest.substr(1));
    const std::size_t name = token_length(rest);
    if (name == 0) return refuse(Refusal::kBadChunkExtension);
    rest.remove_prefix(name);
    const auto equals = skip_blanks(rest);
    if (!equals.starts_with('=')) continue;
    rest = skip_blanks(equals.substr(1));
    const std::size_t value = extension_value_length(rest);
    if (value == 0) return refuse(Refusal::kBadChunkExtension);
    rest.remove_prefix(value);
  }
  return size;
}

std::optional<std::size_t> read_quoted_string(std::string_view text, std::string* value) {
  if (!text.starts_with('"')) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return i + 1;
    // quoted-pair = "\" ( HTAB / SP / VCHAR / obs-text ); qdtext is the same bytes but '"'
    // and '\'. A '\' that ends the text leaves the string unclosed.
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    if (!is_visible(c) && !is_blank(c)) return std::nullopt;
    if (value != nullptr) value->push_back(c);
  }
  return std::nullopt;
}

}  // namespace morvek::http::detail
