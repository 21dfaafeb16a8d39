#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "http/detail/exchange.hpp"
#include "http/handler.hpp"

namespace morvek::testing {

// What a client does on one connection: what it sends, when, and how fast it takes the answers.
struct Client {
  struct Piece {
    std::string_view bytes;
    std::chrono::milliseconds after{0};  // sent this long after the piece before
  };
  std::vector<Piece> pieces;
  // The most one read takes; a read takes bytes of one piece only.
  std::size_t read_size = std::numeric_limits<std::size_t>::max();
  // Once its pieces are sent, the client ends the connection, or keeps it open and sends no more.
  bool stays = false;
  // The most of an answer taken at once, and the time the client lets pass before each take.
  std::size_t take_size = std::numeric_limits<std::size_t>::max();
  std::chrono::milliseconds take_pause{0};
};

// What a connection sent back to a client.
struct Replay {
  struct Sent {
    std::string head, body;
    bool interim = false;  // a 100 Continue
  };
  std::vector<Sent> sent;  // in order; an answer cut off by a time limit is left out
  bool closed = false;     // the exchange closed the connection, not the end of the bytes
  bool timed_out = false;  // a time limit closed it

  // Every byte sent, in order.
  [[nodiscard]] std::string bytes() const;
  // The answers to requests, 100 Continue left out and a pulled body's pieces counted once.
  [[nodiscard]] std::size_t answers() const;
};

// Runs one connection's exchange for the client, in memory and on the calling thread, on a
// clock of its own: memory granted at once, every handler run in place.
[[nodiscard]] Replay replay(const http::Dispatch& dispatch, const Client& client,
                            const http::detail::TimeLimits& limits = {});

// The client that sends the bytes in reads of at most read_size, at once, then ends.
[[nodiscard]] Replay replay(const http::Dispatch& dispatch, std::string_view bytes,
                            std::size_t read_size = std::numeric_limits<std::size_t>::max());

}  // namespace morvek::testing
