#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace morvek::http::detail {

// What a connection sent back for a stream of bytes.
struct Replay {
  struct Sent {
    std::string head, body;
    bool interim = false;  // a 100 Continue
  };
  std::vector<Sent> sent;  // in order
  bool closed = false;     // the exchange closed the connection, not the end of the bytes

  // Every byte sent, in order.
  [[nodiscard]] std::string bytes() const;
  // The answers to requests, 100 Continue left out.
  [[nodiscard]] std::size_t answers() const;
};

// Runs one connection's exchange over the bytes, in memory and on the calling thread: reads
// of at most read_size bytes, the body budget granted at once, every handler run in place,
// the end of the bytes read as the peer's end.
[[nodiscard]] Replay replay(const Dispatch& dispatch, std::string_view bytes,
                            std::size_t read_size = std::numeric_limits<std::size_t>::max());

}  // namespace morvek::http::detail
