/*
 * Drives an Exchange without a socket: each step is carried out at once and reported back through
 * the matching call, until the step is Close. What was sent is copied into a Replay.
 */
#include "http/detail/replay.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "http/body_budget.hpp"
#include "http/detail/exchange.hpp"

namespace morvek::http::detail {

std::string Replay::bytes() const {
  std::string out;
  for (const auto& s : sent) out.append(s.head).append(s.body);
  return out;
}

std::size_t Replay::answers() const {
  return static_cast<std::size_t>(
      std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return !s.interim; }));
}

Replay replay(const Dispatch& dispatch, std::string_view bytes, std::size_t read_size) {
  BodyBudget budget(kBodyBudget);
  Exchange exchange(dispatch);
  Replay out;
  Step step = exchange.start();
  bool peer_ended = false;
  for (;;) {
    if (const auto* read = std::get_if<ReadInto>(&step)) {
      // With 10 bytes left, read_size 4 and a larger buffer, the reads take 4, 4, 2 and then 0,
      // the peer's end.
      const std::size_t n = std::min({read->room.size(), bytes.size(), read_size});
      std::memcpy(read->room.data(), bytes.data(), n);
      bytes.remove_prefix(n);
      peer_ended = n == 0;
      step = exchange.read(n);
    } else if (const auto* reserve = std::get_if<Reserve>(&step)) {
      std::optional<BodyBudget::Reservation> share;
      // The grant must arrive before reserve returns, as share is read right after.
      budget.reserve(reserve->bytes, [&](BodyBudget::Reservation r) { share = std::move(r); });
      step = exchange.granted(std::move(*share));  // one connection: the budget has room
    } else if (const auto* send = std::get_if<Send>(&step)) {
      // Copied, since the views point into buffers the exchange reuses for its next answer.
      out.sent.push_back({std::string(send->head), std::string(send->body), send->interim});
      step = exchange.sent();
    } else if (auto* work = std::get_if<RunOnWorker>(&step)) {
      step = exchange.done(work->work());
    } else {
      out.closed = !peer_ended;
      return out;
    }
  }
}

}  // namespace morvek::http::detail
