#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::testing::detail {

// The target with each run of slashes in its path collapsed to one, the query kept;
// nullopt when the path holds no doubled slash. The real server's router sends a client
// there with 301.
[[nodiscard]] std::optional<std::string> collapsed_slashes(std::string_view target);

}  // namespace morvek::testing::detail
