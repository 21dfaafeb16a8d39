#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/cancel.hpp"
#include "http/detail/body_plan.hpp"
#include "http/detail/clock.hpp"
#include "http/detail/refusal.hpp"
#include "http/detail/request_parser.hpp"
#include "http/handler.hpp"
#include "http/memory_budget.hpp"

namespace morvek::http::detail {

// Forms with a body larger than this are parsed on a worker: parsing them on an I/O thread
// would hold up every connection of that thread.
inline constexpr std::size_t kInlineParseLimit = 64 * 1024;

// How long a connection may wait for its client.
struct TimeLimits {
  // A request head must arrive whole within this time of the server starting to wait for it.
  std::chrono::milliseconds head{60'000};
  // A body, or the taking of an answer, may go this long without a byte moving.
  std::chrono::milliseconds body{60'000};
  std::chrono::milliseconds send{60'000};
  // A request that holds more memory than its fair share must bring kCrawlBytes within this
  // time, and again within the next: a client that crawls cannot keep the memory from others.
  std::chrono::milliseconds crawl{10'000};
};

// What the transport does next for one connection.
// What a request past its fair share must bring within each TimeLimits::crawl; a browser on
// this machine sends as much in well under a millisecond.
inline constexpr std::size_t kCrawlBytes = 64 * 1024;

struct ReadInto {  // read at most this much into this buffer, then read(n); 0 for the peer's end
  std::span<char> buffer;
};
struct Reserve {  // share.wait_to(bytes), then granted(); nothing is read meanwhile
  MemoryBudget::Share* share;
  std::size_t bytes;
};
// send all of head, then body, then sent(); an answer whose body is pulled goes out as
// several Sends, each piece made when the last has gone
struct Send {
  std::string_view head;
  std::string_view body;
};
struct RunOnWorker {  // run work on a worker, then done(what it returned) on the connection's loop
  std::function<std::optional<ResponseWriter>()> work;
};
struct Close {};  // close the connection: after an answer that ends it, or the peer went away
using Step = std::variant<ReadInto, Reserve, Send, RunOnWorker, Close>;

// The requests and answers of one connection as a state machine without I/O: the transport
// feeds it bytes, events and the time, and each call returns the transport's next step. The
// request parser reads the bytes; quick routes run inside the call; routes that may block
// come back as RunOnWorker.
class Exchange {
 public:
  Exchange(const Dispatch& dispatch, const TimeLimits& limits, const Clock& clock,
           MemoryBudget& budget)
      : dispatch_(dispatch), limits_(limits), clock_(clock), share_(budget) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The first step of a fresh connection.
  [[nodiscard]] Step start();
  // n bytes arrived in the last ReadInto buffer; 0 when the peer ended or the read failed.
  [[nodiscard]] Step read(std::size_t n);
  // The last Reserve was granted.
  [[nodiscard]] Step granted();
  // Part of the last Send went out: its time limit starts again.
  void progressed();
  // The last Send went out whole. The next piece of a pulled body is made here.
  [[nodiscard]] Step sent();
  // The RunOnWorker finished with its answer; none when the handler failed.
  [[nodiscard]] Step done(std::optional<ResponseWriter> answer);
  // The RunOnWorker cannot run: no worker exists.
  [[nodiscard]] Step no_worker();
  // The peer went away while a RunOnWorker runs: the handler's request says so.
  void client_gone();

  // When the wait for the client runs out; Instant::max() while nothing waits on it.
  [[nodiscard]] Instant deadline() const { return deadline_; }
  // Closes the exchange when its wait is past the deadline by the clock, and says whether it
  // did: the connection then ends at once, with no answer.
  [[nodiscard]] bool close_if_expired();

 private:
  enum class Phase { kHead, kContinue, kBody, kWorking, kSending, kClosed };
  // What a Reserve was for: the next read, or reading the form before the handler runs.
  enum class Resume { kRead, kHandle };

  [[nodiscard]] std::string_view pending() const;
  void take(std::size_t n) { begin_ += n; }
  void make_buffer(std::size_t size);
  [[nodiscard]] std::size_t holding() const;
  [[nodiscard]] Step reserve(std::size_t bytes, Resume then);
  [[nodiscard]] std::size_t buffer_wanted() const;
  [[nodiscard]] std::optional<Step> grow_buffer();
  [[nodiscard]] std::optional<Step> grow_body(std::size_t arriving);
  void count_crawl(std::size_t n);
  [[nodiscard]] Step read_into();
  [[nodiscard]] Step next_request();
  [[nodiscard]] Step read_head();
  [[nodiscard]] Step begin_request();
  [[nodiscard]] Step start_body();
  [[nodiscard]] Step read_body();
  [[nodiscard]] Step handle();
  [[nodiscard]] Step answer(std::optional<ResponseWriter> w);
  [[nodiscard]] Step refuse(Refusal refusal);
  [[nodiscard]] Step send_answer(bool close_after);
  void frame_first_piece();
  [[nodiscard]] Step send_pulled();
  [[nodiscard]] Step close();

  const Dispatch& dispatch_;
  const TimeLimits& limits_;
  const Clock& clock_;
  Phase phase_ = Phase::kHead;
  Instant deadline_ = Instant::max();
  Instant head_deadline_ = Instant::max();  // the whole head must have come by then

  // Bytes read and not yet taken: [begin_, end_) of in_; a later request's may follow this one's.
  std::unique_ptr<char[]> in_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  bool filled_ = false;  // the last read filled the buffer to its end

  RequestParser parser_;
  Request request_;
  bool asterisk_ = false;  // OPTIONS *: answered by the server, not a route
  bool keep_alive_ = false;
  BodyPlan plan_;
  std::string body_;
  // The connection's part of the memory budget: what it holds because of its request.
  MemoryBudget::Share share_;
  std::size_t head_bytes_ = 0;  // of the request's head, taken by the parser
  Resume resume_ = Resume::kRead;
  // While the share is past its fair share: since when, and how much came since then.
  std::optional<Instant> crawl_from_;
  std::size_t crawled_ = 0;
  std::shared_ptr<base::CancelSignal> client_gone_;

  ResponseWriter answer_;
  std::string head_;
  std::string_view body_out_;
  bool close_after_ = false;
  // The rest of a pulled body, and its pieces as they go out.
  ResponseWriter::Pull pull_;
  bool chunked_ = false;     // framed in chunks (HTTP/1.1), not ended by the close
  bool open_chunk_ = false;  // the last chunk sent still wants its CRLF
  std::string piece_;
};

}  // namespace morvek::http::detail
