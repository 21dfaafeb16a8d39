#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::http {

// How much of a body content sniffing reads.
inline constexpr std::size_t kSniffBytes = 512;

// The content type of a body by the WHATWG MIME Sniffing rules: the signature
// table over the first kSniffBytes bytes, else text or binary by the bytes seen.
[[nodiscard]] std::string sniff_content_type(std::string_view body);

}  // namespace morvek::http
