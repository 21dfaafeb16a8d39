#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/cancel.hpp"
#include "http/body_budget.hpp"
#include "http/detail/framing.hpp"
#include "http/handler.hpp"

namespace morvek::http::detail {

// Largest request head read; a larger one is answered 431.
inline constexpr std::size_t kHeaderLimit = 1u << 20;
// Bodies are read in pieces of at most this size, so no body is too large to drain.
inline constexpr std::size_t kBodyPiece = 64 * 1024;
// Forms with a body larger than this are parsed on a worker: parsing them on an I/O thread
// would hold up every connection of that thread.
inline constexpr std::size_t kInlineParseLimit = 64 * 1024;

// Which time limit a wait for bytes is under.
enum class Wait {
  kNewHead,  // the first bytes of a request head: the head's limit starts now
  kHead,     // more of the same head: its limit runs on
  kBody,     // more of a body: each read that brings bytes renews its limit
};

// What the transport does next for one connection.
struct ReadInto {  // read at most this much into this room, then read(n); 0 for the peer's end
  std::span<char> room;
  Wait wait;
};
struct Reserve {  // wait until the body budget grants this much, then granted(share)
  std::size_t bytes;
};
struct Send {  // send all of head, then body, then sent()
  std::string_view head;
  std::string_view body;
  bool interim = false;  // a 100 Continue: the request's own answer comes later
};
struct RunOnWorker {  // run work on a worker, then done(what it returned) on the connection's loop
  std::function<std::optional<ResponseWriter>()> work;
};
struct Close {};  // close the connection: after an answer that ends it, or the peer went away
using Step = std::variant<ReadInto, Reserve, Send, RunOnWorker, Close>;

// The requests and answers of one connection as a state machine without I/O: the transport
// feeds it bytes and events, and each call returns the transport's next step. Quick routes
// run inside the call; routes that may block come back as RunOnWorker.
class Exchange {
 public:
  explicit Exchange(const Dispatch& dispatch) : dispatch_(dispatch) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The first step of a fresh connection.
  [[nodiscard]] Step start();
  // n bytes arrived in the last ReadInto room; 0 when the peer ended or the read failed.
  [[nodiscard]] Step read(std::size_t n);
  // The last Reserve was granted.
  [[nodiscard]] Step granted(BodyBudget::Reservation share);
  // The last Send went out whole.
  [[nodiscard]] Step sent();
  // The RunOnWorker finished with its answer; none when the handler failed.
  [[nodiscard]] Step done(std::optional<ResponseWriter> answer);
  // The RunOnWorker cannot run: no worker exists.
  [[nodiscard]] Step no_worker();
  // The peer went away while a RunOnWorker runs: the handler's request says so.
  void client_gone();

 private:
  enum class Phase { kHead, kBudget, kContinue, kBody, kWorking, kSending, kClosed };

  [[nodiscard]] std::string_view pending() const;
  void make_room(std::size_t size);
  [[nodiscard]] Step read_into(Wait wait);
  [[nodiscard]] Step next_request();
  [[nodiscard]] Step scan_head(Wait wait);
  [[nodiscard]] Step begin_request();
  [[nodiscard]] Step start_body();
  [[nodiscard]] Step feed_body();
  [[nodiscard]] Step body_done();
  [[nodiscard]] Step handle();
  // Parses the form, then runs the handler.
  [[nodiscard]] std::optional<ResponseWriter> run(const Handler& handler);
  void parse_form();
  [[nodiscard]] Step answer(std::optional<ResponseWriter> w);
  [[nodiscard]] Step refuse(int status, std::string_view text);
  [[nodiscard]] Step send_answer(bool close_after);

  const Dispatch& dispatch_;
  Phase phase_ = Phase::kHead;

  // Bytes read and not yet taken: [begin_, end_) of in_; a later request's may follow this one's.
  std::unique_ptr<char[]> in_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;

  HeadScanner scanner_{kHeaderLimit};
  std::optional<RequestParser> parser_;  // from a whole head to the end of its body
  Request request_;
  bool keep_alive_ = false;

  struct BodyPlan {
    std::size_t keep = 0;     // bytes kept for the form; the rest is read and dropped
    std::size_t piece = 0;    // the piece buffer, and the room the socket is read into
    std::size_t reserve = 0;  // the share of the body budget that covers it all
  } plan_;
  std::string body_;
  std::unique_ptr<char[]> piece_;
  BodyBudget::Reservation share_;
  std::shared_ptr<base::CancelSignal> client_gone_;

  ResponseWriter answer_;
  std::string head_;
  std::string_view body_out_;
  bool close_after_ = false;
};

}  // namespace morvek::http::detail
