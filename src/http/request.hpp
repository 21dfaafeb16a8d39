#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "http/authority.hpp"
#include "http/form.hpp"

namespace morvek::http {

// Header fields in arrival order, names as sent; a name may occur more than once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the named header (case-insensitive), or none when absent.
[[nodiscard]] const std::string* find_header(const HeaderList& headers, std::string_view name);

// One HTTP request as handlers see it: the body is already read and parsed.
struct Request {
  std::string method;     // the token as sent, any method
  std::string path;       // percent-decoded path
  std::string raw_query;  // after '?', undecoded
  int version = 11;       // 10 or 11
  // The authority the request is for, as the parser read it: its target's in absolute form,
  // else its Host's; empty when an HTTP/1.0 request names none.
  Authority authority;
  HeaderList headers;  // in arrival order, names as sent
  FormValues form;     // body fields (POST/PUT/PATCH), then the query's, then multipart
  // Set when the client's connection ends while the handler runs, so that work done on its
  // behalf can stop; none for a request served without a connection that can end early.
  std::shared_ptr<const base::CancelSignal> client_gone;

  // The first value of the named header (case-insensitive), or "" when absent.
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  // The first value of the named form field, or "" when absent.
  [[nodiscard]] std::string_view form_value(std::string_view name) const {
    return form.first(name);
  }
  // The first value of the named query parameter, or "" when absent.
  [[nodiscard]] std::string query_value(std::string_view name) const;
};

// The media type of a Content-Type value: before any ';', trimmed, lower case.
[[nodiscard]] std::string media_type(std::string_view content_type);

// Percent-decodes text; false on a malformed escape. plus_is_space for forms.
[[nodiscard]] bool percent_decode(std::string_view text, std::string& out, bool plus_is_space);

// Percent-decodes text into out, which may be where text starts or any place before it (each
// byte written consumes at least one read); the decoded length, or none on a malformed escape.
[[nodiscard]] std::optional<std::size_t> percent_decode_to(std::string_view text, char* out,
                                                           bool plus_is_space);

// Text with each byte that `stays` refuses written as %XX in upper-case hexadecimal.
[[nodiscard]] std::string percent_encode(std::string_view text, bool (*stays)(unsigned char));

}  // namespace morvek::http
