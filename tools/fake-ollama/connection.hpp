#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "fake_ollama/fake_ollama.hpp"

namespace morvek::testing::detail {

struct IncomingRequest {
  RecordedRequest record;
  bool keep_alive = true;
};

// The head of an answer as the fake sends it: exactly these fields, nothing added.
struct AnswerHead {
  int status = 200;
  std::string reason;        // "" means the standard phrase of the status
  std::string content_type;  // "" sends no Content-Type
  std::string location;      // "" sends no Location
  bool chunked = false;
  bool close = false;
};

// One client connection, read and written with Beast. Each operation runs on the
// connection's own I/O context, on the thread that serves the connection, so another
// thread can cut any of them short with cancel(): on Windows too, where shutting a
// socket down does not wake a blocked read.
class Connection {
 public:
  Connection();
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // The next request, its body read (a 100 Continue sent first when the client waits
  // for one); nullopt when the client is gone, speaks nonsense, or the wait was cancelled.
  [[nodiscard]] std::optional<IncomingRequest> read_request();
  // Each is false when the bytes could not be sent.
  [[nodiscard]] bool write_head(const AnswerHead& head);
  [[nodiscard]] bool write_chunk(std::string_view bytes);
  [[nodiscard]] bool write_last_chunk();
  // A whole answer with a Content-Length; the body left out for HEAD.
  [[nodiscard]] bool write_whole(const AnswerHead& head, const std::string& body, bool head_only);
  // Ends both directions at once: the client sees the answer cut off.
  void cut();
  void close();
  // From any thread: ends the operation under way, or the next one.
  void cancel();
  // While the serving thread is held elsewhere (at a gate), watches on a thread of its own
  // for the client closing or resetting the connection, and then calls client_gone. The
  // watch ends there, when the client sends more bytes instead, or at end_watch().
  void begin_watch(std::function<void()> client_gone);
  // From the serving thread: ends the watch and waits for its thread.
  void end_watch();

  std::thread thread;
  std::atomic<bool> finished{false};

 private:
  // Starts one asynchronous operation and runs it to its end on this thread.
  template <class Start>
  [[nodiscard]] boost::system::error_code run(Start start);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  // Bytes read and not yet parsed: a pipelining client may already have sent the next request.
  boost::beast::flat_buffer buffer_;
  // Set before a watch starts, cleared by the watch as it ends: an end_watch() that comes
  // later must not cancel the next write.
  bool watching_ = false;
  std::thread watcher_;
};

}  // namespace morvek::testing::detail
