#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fake_ollama/connection.hpp"
#include "fake_ollama/fake_ollama.hpp"

namespace morvek::testing {

// The fake's state. Connections are accepted asynchronously on one thread and each is
// served by a thread of its own, so a scripted pause or gate holds up only its connection.
struct FakeOllama::Impl {
  boost::asio::io_context io;  // runs the acceptor only
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;  // a request was recorded, or the fake is stopping
  std::atomic<bool> stopping{false};        // set under mu so waiters cannot miss it
  std::vector<std::string> models{"llama3:8b", "mistral:7b"};
  Generation generation{{"Hello", ", ", "world"}, 3, 3};
  std::function<Generation(const std::string&, const std::string&)> generator;
  std::map<std::string, Reply> replies;
  std::vector<RecordedRequest> recorded;
  std::list<Hold> held_at;    // where replies wait now, once for each reply
  std::size_t abandoned = 0;  // replies whose client went away while they waited at a gate

  std::list<std::unique_ptr<detail::Connection>> conns;  // touched by the accepting side only

  void start_accept();
  void reap_finished();
  void stop();

  // answer.cpp: serving one connection.
  void serve(detail::Connection& conn);
  // Answers one request; false when the connection must end.
  [[nodiscard]] bool answer(detail::Connection& conn, const detail::IncomingRequest& req);
  [[nodiscard]] bool send_scripted(detail::Connection& conn, const Reply& reply, bool head_only,
                                   bool close);
  [[nodiscard]] bool send_generation(detail::Connection& conn, const RecordedRequest& req,
                                     bool close);
  // Each wait is false when the fake started stopping meanwhile.
  [[nodiscard]] bool pause(std::chrono::milliseconds d);
  [[nodiscard]] bool pass(detail::Connection& conn, const Hold& gate);
  void wait_for_stop();
};

}  // namespace morvek::testing
