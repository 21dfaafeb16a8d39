/*
 * Plays a scripted client against one HTTP exchange, with no socket, extra thread or real waiting.
 * replay() builds a Driver, whose run() hands each step to the matching take() overload and feeds
 * the exchange's next step back in, until an overload returns none. Time moves only through
 * clock_, and wait() then asks the exchange whether its deadline has passed. Results gather in
 * out_, which run() moves out, so a Driver is good for one run.
 */
#include "http/testing/replay.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "http/memory_budget.hpp"
#include "http/testing/test_clock.hpp"

namespace morvek::testing {
namespace {

using namespace http;
using namespace http::detail;

// Plays the client's side of each step; none when the connection has ended.
class Driver {
 public:
  Driver(const http::Dispatch& dispatch, const Client& client, const TimeLimits& limits)
      : client_(client), exchange_(dispatch, limits, clock_, budget_) {}

  Replay run() {
    Step step = exchange_.start();
    for (;;) {
      auto next = std::visit([this](auto& s) { return take(s); }, step);
      if (!next) return std::move(out_);
      // Replaced only after visit returns, since the overload works on a reference into the old
      // step.
      step = std::move(*next);
    }
  }

 private:
  // The client waits: past the exchange's deadline, the connection ends there.
  bool wait(std::chrono::milliseconds pause) {
    clock_.advance(pause);
    if (!exchange_.close_if_expired()) return true;
    out_.timed_out = true;
    return false;
  }

  std::optional<Step> take(const ReadInto& read) {
    // A piece's pause passes once, when it is taken up, not before each read of it; an empty piece
    // only lets time pass.
    while (!piece_.bytes.empty() || next_piece_ < client_.pieces.size()) {
      if (!piece_.bytes.empty()) return read_piece(read);
      piece_ = client_.pieces[next_piece_++];
      if (!wait(piece_.after)) return std::nullopt;
    }
    if (client_.stays) {
      // Nothing more comes: the deadline is what ends the wait.
      clock_.advance(
          std::chrono::ceil<std::chrono::milliseconds>(exchange_.deadline() - clock_.now()));
      // The clock already stands at the deadline, rounded up to a whole millisecond, so a zero
      // pause just checks for expiry.
      if (!wait(std::chrono::milliseconds(0))) return std::nullopt;
    }
    peer_ended_ = true;
    return exchange_.read(0);
  }

  std::optional<Step> read_piece(const ReadInto& read) {
    // With 10 bytes left, a larger buffer and a read_size of 4, successive reads give 4, 4 and 2.
    // read_size must not be 0: read(0) is how the end of the bytes is told.
    const std::size_t n = std::min({read.buffer.size(), piece_.bytes.size(), client_.read_size});
    std::memcpy(read.buffer.data(), piece_.bytes.data(), n);
    piece_.bytes.remove_prefix(n);
    return exchange_.read(n);
  }

  std::optional<Step> take(const Reserve& reserve) {
    bool granted = false;
    reserve.share->wait_to(reserve.bytes, [&] { granted = true; });
    if (!granted) throw std::logic_error("one connection waits for memory no other holds");
    return exchange_.granted();
  }

  std::optional<Step> take(const Send& send) {
    const std::size_t size = send.head.size() + send.body.size();
    // An answer of 10 bytes with a take_size of 4 takes three pauses, and each take reports
    // progress.
    for (std::size_t taken = 0; taken < size; taken += client_.take_size) {
      if (!wait(client_.take_pause)) return std::nullopt;
      exchange_.progressed();
    }
    const bool interim = send.head.starts_with("HTTP/1.1 100 ");
    out_.sent.push_back({std::string(send.head), std::string(send.body), interim});
    return exchange_.sent();
  }

  std::optional<Step> take(RunOnWorker& work) { return exchange_.done(work.work()); }

  std::optional<Step> take(const Close&) {
    out_.closed = !peer_ended_;
    return std::nullopt;
  }

  const Client& client_;
  Client::Piece piece_;  // what is left of the piece being sent
  std::size_t next_piece_ = 0;
  // The clock and the budget stay declared before exchange_, which is constructed with both.
  TestClock clock_;
  MemoryBudget budget_{kMemoryBudget};
  Exchange exchange_;
  bool peer_ended_ = false;
  Replay out_;
};

}  // namespace

std::string Replay::bytes() const {
  std::string out;
  for (const auto& s : sent) out.append(s.head).append(s.body);
  return out;
}

std::size_t Replay::answers() const {
  return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const Sent& s) {
    // The later pieces of a pulled body go out as sends of their own, without a head.
    return !s.interim && s.head.starts_with("HTTP/");
  }));
}

Replay replay(const http::Dispatch& dispatch, const Client& client, const TimeLimits& limits) {
  return Driver(dispatch, client, limits).run();
}

Replay replay(const http::Dispatch& dispatch, std::string_view bytes, std::size_t read_size) {
  return replay(dispatch, Client{.pieces = {{bytes}}, .read_size = read_size});
}

}  // namespace morvek::testing
