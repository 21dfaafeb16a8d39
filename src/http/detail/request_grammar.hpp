#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "http/authority.hpp"
#include "http/detail/refusal.hpp"
#include "http/request.hpp"

namespace morvek::http::detail {

// The rules of the request grammar, one function each, as RFC 9112 and RFC 9110 give them.
// Each returns what it read, or the refusal that the request gets. Lines come without their
// CRLF; the request parser (request_parser.hpp) finds them.

template <class T>
using Parsed = tl::expected<T, Refusal>;

enum class TargetForm;
enum class Framing;

// A request target as read (§3.2).
struct Target {
  TargetForm form;
  std::optional<Authority> authority;  // of the absolute form, which names the request's host
  std::string path;                    // percent-decoded; "*" for the asterisk form
  std::string_view raw_query;          // after '?', undecoded
};
// request-target = origin-form / absolute-form / asterisk-form, of a request with this method
// (§3.2); the authority-form is for CONNECT, which this server does not serve.
[[nodiscard]] Parsed<Target> read_target(std::string_view target, std::string_view method);

struct RequestLine {
  std::string_view method;
  Target target;
  int version;  // 10 or 11
};
// request-line = method SP request-target SP HTTP-version (§3).
[[nodiscard]] Parsed<RequestLine> read_request_line(std::string_view line);

struct Field {
  std::string_view name, value;
};
// field-line = field-name ":" OWS field-value OWS (§5).
[[nodiscard]] Parsed<Field> read_field_line(std::string_view line);

// The authority a request is for: its absolute target's, else its one Host's (§3.2); empty
// when an HTTP/1.0 request names none.
[[nodiscard]] Parsed<Authority> read_host(const HeaderList& fields,
                                          const std::optional<Authority>& target, int version);

struct BodyFraming {
  Framing framing;
  std::uint64_t length;
};
// How the body is delimited, by Transfer-Encoding or Content-Length (§6.1, §6.3).
[[nodiscard]] Parsed<BodyFraming> read_framing(const HeaderList& fields, int version);

// Whether the connection persists after this request (§9.3).
[[nodiscard]] bool keeps_alive(const HeaderList& fields, int version);

// Whether the client waits for 100 Continue before it sends the body (RFC 9110 §10.1.1).
[[nodiscard]] bool expects_continue(const HeaderList& fields, int version);

// chunk-size [ chunk-ext ]: the size (§7.1, §7.1.1).
[[nodiscard]] Parsed<std::uint64_t> read_chunk_line(std::string_view line);

// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE (RFC 9110 §5.6.4), at the start of
// the text: how many bytes it takes, its value (quoted-pairs unescaped) appended to `value`
// when one is given; none when the text does not start with one.
[[nodiscard]] std::optional<std::size_t> read_quoted_string(std::string_view text,
                                                            std::string* value = nullptr);

}  // namespace morvek::http::detail
