#pragma once

#include <string>
#include <string_view>

namespace morvek::testing {

// The SHA-384 digest of bytes (FIPS 180-4), 48 raw bytes; written out here so the tests check
// served files against published digests without a crypto library.
std::string sha384(std::string_view bytes);
// The bytes in lower-case hex.
std::string hex(std::string_view bytes);
// The bytes in base64 with padding, as integrity attributes write digests.
std::string base64(std::string_view bytes);

}  // namespace morvek::testing
