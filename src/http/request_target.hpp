#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::http {

struct Target {
  std::string path;       // percent-decoded
  std::string raw_query;  // undecoded, without '?'
};

// Splits a request target (origin or absolute form) into decoded path and raw
// query; none when it is malformed (a bad escape, no leading slash).
std::optional<Target> parse_target(std::string_view target);

}  // namespace morvek::http
