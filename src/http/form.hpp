#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvek::http {

// Form fields in the order they rank; a name may occur more than once.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of the field, or "" when absent.
  [[nodiscard]] std::string_view first(std::string_view name) const;
  void append(FormValues&& more);
};

// Largest form-encoded body whose fields are read; a larger one gives none.
inline constexpr std::size_t kMaxFormBody = 10u << 20;
// Largest multipart body whose fields are read; a larger one gives none.
inline constexpr std::size_t kMaxMultipartBody = 32u << 20;

// Most fields read from one form-encoded text or multipart body; later ones are ignored.
// Each field costs memory beyond its bytes, so without a bound a body of tiny fields
// would cost many times its size.
inline constexpr std::size_t kMaxFormFields = 10'000;

// Most memory the fields of a request with this body and query hold once read (their text, and
// for each field its slot in the list and its allocations), found without reading them: the
// fields are no more than the separators that could end them.
[[nodiscard]] std::size_t form_memory_bound(std::string_view content_type,
                                            std::string_view raw_query, std::string_view body);

// Memory the fields hold now, counted as form_memory_bound counts it.
[[nodiscard]] std::size_t form_memory(const FormValues& form);

// Decodes application/x-www-form-urlencoded text ("+" is a space, %XX a byte).
// A malformed pair (a bad escape, a ';') is skipped; the rest still counts.
[[nodiscard]] FormValues parse_urlencoded(std::string_view text);

// The non-file fields of a multipart/form-data body with the given boundary.
// A malformed body yields the fields read before the fault.
[[nodiscard]] FormValues parse_multipart(std::string_view body, std::string_view boundary);

// The boundary parameter of a multipart/form-data content type, or "".
[[nodiscard]] std::string multipart_boundary(std::string_view content_type);

// Which fields a request's body holds, decided once for reading the body and for parsing it.
enum class BodyForm { kNone, kUrlencoded, kMultipart };

// The body's form by the request's method and Content-Type: form-encoded fields are read from a
// POST, PUT or PATCH, multipart ones from any request whose type names a boundary.
[[nodiscard]] BodyForm body_form(std::string_view method, std::string_view content_type);

// The form of a request, taking its body: body fields of a form-encoded POST, PUT or PATCH
// first, then the query's, then the non-file fields of a multipart body. A value that makes up
// most of the body is decoded in place and keeps the body's memory; the rest of the body is let
// go before this returns.
[[nodiscard]] FormValues take_request_form(std::string_view method, std::string_view content_type,
                                           std::string_view raw_query, std::string body);

}  // namespace morvek::http
