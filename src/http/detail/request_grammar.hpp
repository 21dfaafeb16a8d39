#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "http/request.hpp"

namespace morvek::http::detail {

// The rules of the request grammar, one function each, as RFC 9112 and RFC 9110 give them.
// Each returns what it read, or the refusal that the request gets. Lines come without their
// CRLF; the request parser (request_parser.hpp) finds them.

// Why a request is refused: its status and the text of the answer.
struct Refusal {
  int status;
  std::string_view text;
};
inline constexpr Refusal kBadRequest{400, "400 Bad Request"};

template <class T>
using Parsed = tl::expected<T, Refusal>;

enum class TargetForm;
enum class Framing;

struct RequestLine {
  std::string_view method, target;
  TargetForm form;
  int version;  // 10 or 11
};
// request-line = method SP request-target SP HTTP-version (§3).
[[nodiscard]] Parsed<RequestLine> read_request_line(std::string_view line);

struct Field {
  std::string_view name, value;
};
// field-line = field-name ":" OWS field-value OWS (§5).
[[nodiscard]] Parsed<Field> read_field_line(std::string_view line);

// Whether the text is uri-host [ ":" port ], as Host and an absolute target name it (§3.2).
[[nodiscard]] bool is_authority(std::string_view text);

// The host a request is for: its absolute target's authority, else its one Host (§3.2).
[[nodiscard]] Parsed<std::string> read_host(const HeaderList& fields, std::string_view target,
                                            TargetForm form, int version);

struct BodyFraming {
  Framing framing;
  std::uint64_t length;
};
// How the body is delimited, by Transfer-Encoding or Content-Length (§6.1, §6.3).
[[nodiscard]] Parsed<BodyFraming> read_framing(const HeaderList& fields, int version);

// Whether the connection persists after this request (§9.3).
[[nodiscard]] bool keeps_alive(const HeaderList& fields, int version);

// chunk-size [ chunk-ext ]: the size (§7.1, §7.1.1).
[[nodiscard]] Parsed<std::uint64_t> read_chunk_line(std::string_view line);

}  // namespace morvek::http::detail
