#include "http/detail/connection.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/detail/clock.hpp"

namespace morvek::http::detail {
namespace {

namespace net = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;

// How long a connection closed by the server still takes in what its client sends, so that
// the client reads the last answer instead of a reset (a close with unread bytes resets).
constexpr std::chrono::milliseconds kLinger{500};
// The most of a next request taken out of the socket while a handler runs, so that the
// client's leaving can still be seen behind it; past this the client is plainly there.
constexpr std::size_t kMaxEarlyBytes = 16 * 1024;
// The most one connection sends before the other connections of its loop get a turn: a long
// answer to a fast reader (a pulled body) would otherwise hold the loop until its end. It holds
// up a prompt beside 8 views of a long history (bench/history_views.sh): 1.7 ms, 112 without.
constexpr std::size_t kTurnBytes = 256 * 1024;

// Moves the bytes of one connection for its exchange, and keeps its time limits; the exchange
// decides everything else. The socket is non-blocking: a read or write is tried at once when
// it can succeed, and waited for only when it cannot.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const ConnectionContext& context)
      : socket_(std::move(socket)),
        context_(context),
        exchange_(context.dispatch, context.limits, machine_clock(), context.memory) {}

  net::any_io_executor executor() { return socket_.get_executor(); }

  void start() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
    take(exchange_.start());
  }

 private:
  // Carries out steps until one has to wait.
  void take(Step step) {
    for (;;) {
      std::optional<Step> next = std::visit([this](auto& s) { return carry_out(s); }, step);
      if (!next) return;
      step = std::move(*next);
    }
  }

  std::optional<Step> carry_out(ReadInto& read) {
    buffer_ = read.buffer;
    set_deadline(exchange_.deadline());
    if (!early_.empty() || early_end_) return read_early();
    // After a read that emptied the socket, and no turn of the loop since, nothing can be
    // waiting: wait for the next bytes instead of a read that would find none.
    if (std::exchange(drained_, false)) return wait_readable();
    return read_now();
  }

  std::optional<Step> carry_out(Reserve& reserve) {
    drained_ = false;
    set_deadline(exchange_.deadline());
    reserve.share->wait_to(reserve.bytes, [self = shared_from_this()] {
      net::post(self->executor(), [self] { self->take(self->exchange_.granted()); });
    });
    return std::nullopt;
  }

  std::optional<Step> carry_out(Send& send) {
    out_ = {net::buffer(send.head), net::buffer(send.body)};
    return write_now();
  }

  std::optional<Step> carry_out(RunOnWorker& run) {
    drained_ = false;
    set_deadline(exchange_.deadline());  // a generation takes as long as it takes
    working_ = true;
    watch_client();
    auto self = shared_from_this();
    context_.pool.submit(Job{
        [self, work = std::move(run.work)] {
          auto answer = work();
          net::post(self->executor(), [self, answer = std::move(answer)]() mutable {
            self->working_ = false;
            self->take(self->exchange_.done(std::move(answer)));
          });
        },
        [self] {
          net::post(self->executor(), [self] {
            self->working_ = false;
            self->take(self->exchange_.no_worker());
          });
        },
    });
    return std::nullopt;
  }

  std::optional<Step> carry_out(Close&) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (peer_ended_) {
      socket_.close(ignored);
      return std::nullopt;
    }
    lingering_ = true;
    set_deadline(machine_clock().now() + kLinger);
    drain();
    return std::nullopt;
  }

  // Reads and drops what the client still sends until it ends or the linger runs out.
  void drain() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return;
      std::array<char, 4096> scratch;
      for (;;) {
        const std::size_t n = self->socket_.read_some(net::buffer(scratch), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) return self->drain();
        if (ec || n == 0) break;
      }
      error_code ignored;
      self->socket_.close(ignored);
    });
  }

  // Hands the exchange what arrived while its handler ran, then the end if it came too.
  Step read_early() {
    if (early_.empty()) {
      early_end_ = false;
      peer_ended_ = true;
      return exchange_.read(0);
    }
    const std::size_t n = std::min(early_.size(), buffer_.size());
    std::copy_n(early_.begin(), n, buffer_.begin());
    early_.erase(0, n);
    if (early_.empty()) std::string().swap(early_);
    return exchange_.read(n);
  }

  std::optional<Step> read_now() {
    error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(buffer_.data(), buffer_.size()), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return wait_readable();
    return after_read(ec, n);
  }

  // Waits for the next bytes and reads them in the same step of the loop. A wait alone has the
  // loop modify the socket's registration each time (epoll_ctl); the read instead tries the
  // socket once first, a cheaper call that often finds the next request already there.
  std::optional<Step> wait_readable() {
    socket_.async_read_some(net::buffer(buffer_.data(), buffer_.size()),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->take(self->after_read(ec, n));
                            });
    return std::nullopt;
  }

  Step after_read(error_code ec, std::size_t n) {
    if (ec) {
      peer_ended_ = true;
      return exchange_.read(0);
    }
    drained_ = n < buffer_.size();
    return exchange_.read(n);
  }

  // Writes as much as the socket takes; each write that moves bytes renews the limit, so a
  // client that takes an answer slowly but steadily gets all of it.
  std::optional<Step> write_now() {
    for (;;) {
      error_code ec;
      const std::size_t n = socket_.write_some(out_, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) break;
      if (ec) {
        peer_ended_ = true;
        return carry_out_close();
      }
      consume(n);
      sent_this_turn_ += n;
      if (out_[0].size() + out_[1].size() == 0) return sent_whole();
      if (n > 0) exchange_.progressed();
    }
    drained_ = false;
    sent_this_turn_ = 0;
    set_deadline(exchange_.deadline());
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (ec) return;  // closed: the connection ends with this object
      if (auto next = self->write_now()) self->take(std::move(*next));
    });
    return std::nullopt;
  }

  // The next step after a whole send, at once unless this connection has had its turn.
  std::optional<Step> sent_whole() {
    if (sent_this_turn_ < kTurnBytes) return exchange_.sent();
    sent_this_turn_ = 0;
    net::post(executor(), [self = shared_from_this()] { self->take(self->exchange_.sent()); });
    return std::nullopt;
  }

  std::optional<Step> carry_out_close() {
    Close close;
    return carry_out(close);
  }

  void consume(std::size_t n) {
    for (auto& b : out_) {
      const std::size_t done = std::min(n, b.size());
      b += done;
      n -= done;
    }
  }

  // While a handler runs, an end of the connection tells the handler its client is gone, a
  // half-close too (the client will read no answer it did not ask for before). Bytes of a next
  // request are taken out of the socket and kept for the exchange, so that an end behind them
  // is seen as well.
  void watch_client() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec || !self->working_) return;
      self->take_early_bytes();
    });
  }

  void take_early_bytes() {
    std::array<char, 4096> scratch;
    while (early_.size() < kMaxEarlyBytes) {
      error_code ec;
      const std::size_t room = std::min(scratch.size(), kMaxEarlyBytes - early_.size());
      const std::size_t n = socket_.read_some(net::buffer(scratch.data(), room), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) return watch_client();
      if (ec || n == 0) {
        early_end_ = true;
        exchange_.client_gone();
        return;
      }
      early_.append(scratch.data(), n);
    }
  }

  // One timer per connection, armed only when a deadline comes sooner than the one it is set
  // for: most requests move the deadline later and cost no timer call.
  void set_deadline(Instant deadline) {
    deadline_ = deadline;
    if (deadline == Instant::max() || (timer_armed_ && armed_for_ <= deadline)) return;
    timer_armed_ = true;
    armed_for_ = deadline;
    timer_.expires_at(deadline);
    timer_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec == net::error::operation_aborted) return;  // set for a sooner deadline
      if (const auto self = weak.lock()) self->on_timer();
    });
  }

  // A wait past its deadline is cancelled before the socket is closed: some systems end a
  // pending wait on cancel, not on close, and the connection would wait for it for ever.
  void on_timer() {
    timer_armed_ = false;
    if (deadline_ == Instant::max()) return;
    const bool over =
        lingering_ ? machine_clock().now() >= deadline_ : exchange_.close_if_expired();
    if (!over) return set_deadline(lingering_ ? deadline_ : exchange_.deadline());
    error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const ConnectionContext& context_;
  Exchange exchange_;
  std::span<char> buffer_;
  std::array<net::const_buffer, 2> out_;
  bool drained_ = false;  // the last read emptied the socket, and the loop has not turned since
  std::size_t sent_this_turn_ = 0;  // bytes sent since this connection last let the loop turn
  bool working_ = false;            // a handler runs on a worker for this connection
  std::string early_;        // bytes that came while the handler ran, not yet read by the exchange
  bool early_end_ = false;   // and the connection's end came after them
  bool peer_ended_ = false;  // a read or write found the connection ended
  bool lingering_ = false;   // closed by the server, taking in what its client still sends
  net::steady_timer timer_{socket_.get_executor()};
  Instant deadline_ = Instant::max();
  Instant armed_for_;
  bool timer_armed_ = false;
};

}  // namespace

void serve_connection(tcp::socket socket, const ConnectionContext& context) {
  auto connection = std::make_shared<Connection>(std::move(socket), context);
  // Accepted on the listener's thread; every step, the first too, runs on the socket's own.
  net::post(connection->executor(), [connection] { connection->start(); });
}

}  // namespace morvek::http::detail
