// How the fake answers: scripted replies, the streamed generation, the model list.
#include <algorithm>
#include <optional>
#include <utility>

#include <boost/json.hpp>

#include "fake_ollama/impl.hpp"
#include "fake_ollama/slash_redirect.hpp"

namespace morvek::testing {
namespace {

// A string member of a JSON object body, or "" when the body is not that shape.
[[nodiscard]] std::string body_field(const std::string& body, const char* key) {
  // With an error code, a body that is not JSON ends in "" here instead of an exception on the
  // serving thread.
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  const boost::json::value* field = v.as_object().if_contains(key);
  if (field == nullptr || !field->is_string()) return {};
  return std::string(field->as_string().data(), field->as_string().size());
}

}  // namespace

void FakeOllama::Impl::serve(detail::Connection& conn) {
  while (!stopping) {
    std::optional<detail::IncomingRequest> req = conn.read_request();
    if (!req) break;
    {
      std::lock_guard lock(mu);
      // Recorded before it is answered, so a request whose reply is held at a gate or never comes
      // can already be seen.
      recorded.push_back(req->record);
    }
    changed.notify_all();
    if (!answer(conn, *req)) break;
  }
  conn.close();
  // Set last, so whoever sees it finds the connection already closed.
  conn.finished = true;
}

// True keeps the connection for another request: the whole reply went out and the client did not
// ask to close.
bool FakeOllama::Impl::answer(detail::Connection& conn, const detail::IncomingRequest& req) {
  const std::string& target = req.record.target;
  // Without a '?' find() gives npos and the whole target is the path; "/api/tags?x=1" is looked up
  // as "/api/tags".
  const std::string path = target.substr(0, target.find('?'));
  const bool close = !req.keep_alive;
  std::optional<Reply> scripted;
  std::vector<std::string> listed;
  {
    // Copies are taken so that mu is free while the reply is sent: pause(), pass() and
    // wait_for_stop() lock it themselves.
    std::lock_guard lock(mu);
    if (const auto it = replies.find(path); it != replies.end()) scripted = it->second;
    listed = models;
  }
  const bool head_only = req.record.method == "HEAD";

  if (scripted) {
    if (scripted->never_answer) {
      wait_for_stop();
      return false;
    }
    return send_scripted(conn, *scripted, head_only, close) && !close;
  }
  // Gets the target with its query, not just the path.
  if (const auto clean = detail::collapsed_slashes(target)) {
    return conn.write_whole({.status = 301, .location = *clean, .close = close}, "", head_only) &&
           !close;
  }
  if (path == "/api/generate") {
    if (req.record.method == "POST") return send_generation(conn, req.record, close) && !close;
    return conn.write_whole(
               {.status = 405, .content_type = "text/plain; charset=utf-8", .close = close},
               "405 method not allowed", head_only) &&
           !close;
  }
  if (path == "/api/tags") {
    return conn.write_whole({.content_type = "application/json; charset=utf-8", .close = close},
                            tags_body(listed), head_only) &&
           !close;
  }
  return conn.write_whole(
             {.status = 404, .content_type = "text/plain; charset=utf-8", .close = close},
             "404 page not found", head_only) &&
         !close;
}

bool FakeOllama::Impl::send_scripted(detail::Connection& conn, const Reply& reply, bool head_only,
                                     bool close) {
  // These statuses never carry a body, so no framing either.
  const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  // A HEAD reply skips the chunks altogether, their delays and gates included, though its head
  // still announces chunked framing.
  const bool with_body = !bodiless && !head_only;
  // Filled by position, so this depends on the order of the fields in AnswerHead.
  if (!conn.write_head({reply.status, reply.reason, reply.content_type, reply.location, !bodiless,
                        close || reply.close_mid_reply})) {
    return false;
  }
  if (with_body) {
    for (const Chunk& chunk : reply.chunks) {
      if (chunk.delay.count() > 0 && !pause(chunk.delay)) return false;
      if (chunk.gate && !pass(conn, *chunk.gate)) return false;
      // An empty chunk would end the body: an empty piece is only a wait.
      if (!chunk.bytes.empty() && !conn.write_chunk(chunk.bytes)) return false;
    }
  }
  // No last chunk is written before the cut, which is how the client can tell that the body is
  // unfinished.
  if (reply.close_mid_reply) {
    conn.cut();
    return false;
  }
  // Without a body the head was the whole reply, and that counts as sent.
  return !with_body || conn.write_last_chunk();
}

bool FakeOllama::Impl::send_generation(detail::Connection& conn, const RecordedRequest& req,
                                       bool close) {
  const std::string model = body_field(req.body, "model");
  Generation gen;
  std::function<Generation(const std::string&, const std::string&)> make;
  {
    std::lock_guard lock(mu);
    gen = generation;
    make = generator;
  }
  // Called without the lock, so a slow generator does not hold up other connections. Its result
  // replaces the configured generation entirely, counts and gate included.
  if (make) gen = make(model, body_field(req.body, "prompt"));
  // Sent before the first delay, so the client has the status while the pieces are still to come.
  if (!conn.write_head({.content_type = "application/x-ndjson", .chunked = true, .close = close})) {
    return false;
  }
  for (const std::string& piece : gen.pieces) {
    if (gen.piece_delay.count() > 0 && !pause(gen.piece_delay)) return false;
    if (!conn.write_chunk(piece_line(model, piece))) return false;
  }
  if (gen.gate && !pass(conn, *gen.gate)) return false;
  return conn.write_chunk(final_line(model, gen.prompt_eval_count, gen.eval_count)) &&
         conn.write_last_chunk();
}

bool FakeOllama::Impl::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  // `changed` is also notified for each recorded request; the predicate makes such a wake-up wait
  // out the rest of the time. wait_for returns the predicate's value, so a stop gives false.
  return !changed.wait_for(lock, d, [this] { return stopping.load(); });
}

bool FakeOllama::Impl::pass(detail::Connection& conn, const Hold& gate) {
  // List iterators survive inserts and erases of other elements, so each connection can later
  // remove just its own entry.
  std::list<Hold>::iterator held;
  {
    std::lock_guard lock(mu);
    if (stopping) return false;
    held = held_at.insert(held_at.end(), gate);  // so stop() can wake the wait
  }
  // A client that leaves while the reply is held is seen at once, not at the next write.
  conn.begin_watch([this] {
    {
      std::lock_guard lock(mu);
      ++abandoned;
    }
    changed.notify_all();
  });
  // Waits without mu, which the watch callback needs. A client that leaves only raises the count:
  // this thread stays until the gate opens or the fake stops.
  const bool opened = gate.pass_unless(stopping);
  // Must come before mu is taken: it joins the watch thread, whose callback may be waiting for
  // that lock, and the two would block each other.
  conn.end_watch();
  std::lock_guard lock(mu);
  held_at.erase(held);
  return opened;
}

void FakeOllama::Impl::wait_for_stop() {
  std::unique_lock lock(mu);
  // The flag is checked before sleeping, so a stop that came first returns at once.
  changed.wait(lock, [this] { return stopping.load(); });
}

}  // namespace morvek::testing
