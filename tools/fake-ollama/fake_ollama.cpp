// The fake Ollama server's life: listening, accepting, stopping, and what tests set and read.
#include "fake_ollama/fake_ollama.hpp"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "fake_ollama/impl.hpp"

namespace morvek::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

}  // namespace

// Runs the server's threads: start_accept() keeps one accept pending on the I/O context and
// re-arms itself from its handler, and each accepted socket gets a thread that runs serve(). The
// setters and readers that tests call share state with those threads under mu, and changed wakes
// the waiting ones. Shutdown depends on its order: the stop flag first, then the acceptor, then
// the connections.
void FakeOllama::Impl::start_accept() {
  auto conn = std::make_unique<detail::Connection>();
  tcp::socket& socket = conn->socket();
  acceptor.async_accept(
      socket, [this, conn = std::move(conn)](const boost::system::error_code& ec) mutable {
        if (ec == asio::error::operation_aborted || stopping) return;
        if (!ec) {
          // Small chunks must leave at once, not wait for the peer's delayed acknowledgement.
          boost::system::error_code ignored;
          conn->socket().set_option(tcp::no_delay(true), ignored);
          reap_finished();
          detail::Connection& served = *conns.emplace_back(std::move(conn));
          served.thread = std::thread([this, &served] { serve(served); });
        }
        start_accept();
      });
}

void FakeOllama::Impl::reap_finished() {
  for (auto it = conns.begin(); it != conns.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeOllama::Impl::stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    // A reply held at a gate sleeps on the gate's own condition variable, which the notify below
    // does not reach.
    for (const auto& gate : held_at) gate.wake();
  }
  changed.notify_all();
  // Closing on the accept thread keeps the acceptor to one thread; the pending accept then
  // completes as aborted, nothing re-arms it, and run() returns.
  asio::post(io, [this] {
    boost::system::error_code ec;
    acceptor.close(ec);
  });
  // With this thread gone, conns can neither grow nor be reaped, so the loops below may walk it.
  if (accept_thread.joinable()) accept_thread.join();
  // All are cancelled before the first join, so they wind down together.
  for (auto& conn : conns) conn->cancel();
  for (auto& conn : conns) conn->thread.join();
  conns.clear();
}

FakeOllama::FakeOllama() : FakeOllama(0) {}

FakeOllama::FakeOllama(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Port 0 lets the system choose, so the real number is read back after the bind.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // An accept must be pending before run() starts, which would otherwise return at once for lack
  // of work.
  impl_->start_accept();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeOllama::~FakeOllama() { impl_->stop(); }

std::uint16_t FakeOllama::port() const { return impl_->port; }

std::string FakeOllama::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void FakeOllama::set_models(std::vector<std::string> names) {
  std::lock_guard lock(impl_->mu);
  impl_->models = std::move(names);
}

void FakeOllama::set_generation(std::vector<std::string> pieces, std::int64_t prompt_eval_count,
                                std::int64_t eval_count) {
  std::lock_guard lock(impl_->mu);
  // piece_delay, gate and any generator set earlier stay as they were.
  impl_->generation.pieces = std::move(pieces);
  impl_->generation.prompt_eval_count = prompt_eval_count;
  impl_->generation.eval_count = eval_count;
}

void FakeOllama::set_generator(
    std::function<Generation(const std::string& model, const std::string& prompt)> make) {
  std::lock_guard lock(impl_->mu);
  impl_->generator = std::move(make);
}

void FakeOllama::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

void FakeOllama::clear_reply(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->replies.erase(path);
}

std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t FakeOllama::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

bool FakeOllama::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mu);
  // Returns at once when n are already recorded; mu is released while waiting, so recording can go
  // on.
  return impl_->changed.wait_for(lock, deadline, [&] { return impl_->recorded.size() >= n; });
}

bool FakeOllama::wait_for_abandoned(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, deadline, [&] { return impl_->abandoned >= n; });
}

}  // namespace morvek::testing
