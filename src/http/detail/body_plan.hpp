#pragma once

#include <cstddef>

#include "http/detail/request_parser.hpp"

namespace morvek::http::detail {

// Bodies are read in pieces of at most this size, so no body is too large to drain.
inline constexpr std::size_t kBodyPiece = 64 * 1024;

// What reading a request's body takes, all known from its head.
struct BodyPlan {
  std::size_t keep = 0;    // bytes kept for the form; the rest is read and dropped
  std::size_t buffer = 0;  // the buffer the socket is read into while the body arrives
};

// The plan for the body of a request with this head.
[[nodiscard]] BodyPlan plan_body(const RequestHead& head);

}  // namespace morvek::http::detail
