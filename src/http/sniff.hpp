#pragma once

#include <string>
#include <string_view>

namespace morvek::http {

// The content type of a body by the WHATWG MIME Sniffing rules: the signature
// table over the first 512 bytes, else text or binary by the bytes seen.
[[nodiscard]] std::string sniff_content_type(std::string_view body);

}  // namespace morvek::http
