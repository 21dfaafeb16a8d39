#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "http/detail/request_parser.hpp"

namespace morvek::http::detail {
// A refusal by its number in the list of causes, for a test's failure message.
inline void PrintTo(Refusal refusal, std::ostream* os) {
  *os << "Refusal #" << static_cast<int>(refusal);
}
}  // namespace morvek::http::detail

namespace morvek::testing {

// What the request parser made of a connection's bytes.
struct ParserTrace {
  std::vector<http::detail::RequestHead> heads;
  std::vector<std::string> bodies;  // one a head, however it arrived
  std::optional<http::detail::Refusal> refusal;
};

// The request parser alone over a connection's bytes, fed as the exchange feeds it: the bytes
// not yet taken, with the next read of at most `read_size` appended when it asks for more.
inline ParserTrace parse(std::string_view bytes, std::size_t read_size) {
  using Kind = http::detail::ParseEvent::Kind;
  ParserTrace trace;
  http::detail::RequestParser parser;
  std::string pending;
  for (;;) {
    const http::detail::ParseEvent event = parser.next(pending);
    if (event.kind == Kind::kHead) {
      trace.heads.push_back(parser.head());
      trace.bodies.emplace_back();
    } else if (event.kind == Kind::kBody) {
      trace.bodies.back().append(event.body);
    } else if (event.kind == Kind::kEnd) {
      parser.reset();
    } else if (event.kind == Kind::kRefused) {
      trace.refusal = event.refusal;
      return trace;
    }
    pending.erase(0, event.taken);
    if (event.kind != Kind::kMore) continue;
    if (bytes.empty()) return trace;
    const std::size_t n = std::min(read_size, bytes.size());
    pending.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

}  // namespace morvek::testing
