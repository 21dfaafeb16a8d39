/*
 * Serves a small HTTP/1.1 imitation of the Ollama API on loopback, with one thread accepting and
 * one more per connection. serve reads a request, records it and hands it to answer, which prefers
 * a scripted reply for the path, then a generation, then the model list or a 404. Tests may change
 * models, replies and generation while connections run, because each answer works on copies taken
 * under mu. conns_mu guards the sockets' closing and the list of connections; the two mutexes are
 * never held together. Setting stopping ends the waits of the connection threads, which the
 * destructor then joins.
 */
#include "support/fake_ollama.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

namespace morvek::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One fixed time for all replies, so equal inputs give equal bytes.
constexpr const char* kCreatedAt = "2024-05-01T12:00:00.123456Z";
// Caps that keep a confused client from growing a buffer without end.
constexpr std::size_t kMaxHead = 1 << 20;
// Limits a declared Content-Length, and a chunked body by the sum of its chunk sizes.
constexpr std::size_t kMaxBody = 64 << 20;

// tolower is undefined for negative values, so the characters pass through as unsigned char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Beast gives a code it does not list a marker in angle brackets, which must not reach the status
// line; 299 goes out as Unknown.
std::string reason_phrase(int status) {
  const auto phrase =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (phrase == "<unknown-status>") return "Unknown";
  return std::string(phrase);
}

// A stable, distinct digest per name, shaped like the real one (64 hex digits).
std::string digest_of(const std::string& name) {
  // Each pass is a 64-bit FNV-1a hash from a different start and fills 16 digits, leading zeros
  // included, so four passes give 4 * 16 = 64.
  std::string out;
  for (std::uint64_t salt = 0; salt < 4; ++salt) {
    std::uint64_t h = 14695981039346656037ull ^ salt;
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    out += fmt::format("{:016x}", h);
  }
  return out;
}

// The size is in hexadecimal and counts only the data: 11 bytes go out as "b", CRLF, the data,
// CRLF.
std::string chunk_frame(std::string_view bytes) {
  return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

// asio::write repeats until everything is sent or an error occurs, so callers never have to resume
// a partial write.
bool write_all(tcp::socket& socket, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Waits up to ms for the socket to have bytes (or an end) to read; false when it has none yet.
// An error counts as ready, so the read that follows reports it.
bool wait_readable(tcp::socket& socket, int ms) {
#ifdef _WIN32
  WSAPOLLFD fd{socket.native_handle(), POLLRDNORM, 0};
  return ::WSAPoll(&fd, 1, ms) != 0;
#else
  pollfd fd{socket.native_handle(), POLLIN, 0};
  return ::poll(&fd, 1, ms) != 0;
#endif
}

// Bytes read from a connection and not yet consumed; they outlive one request
// because a pipelining client may already have sent the next.
class Reader {
 public:
  Reader(tcp::socket& socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}

  // Callers erase what they have consumed from the front. find and ensure may append and move the
  // storage, so no view into the buffer may be kept across them.
  std::string& buffer() { return buf_; }

  // Offset of delim in the buffer, reading more as needed; npos on end of stream or past limit.
  std::size_t find(std::string_view delim, std::size_t limit) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t pos = buf_.find(delim, from);
      if (pos != std::string::npos) return pos;
      // Checked after the search, so a delimiter that has already arrived counts even beyond
      // limit.
      if (buf_.size() > limit) return std::string::npos;
      // Steps back so that a delimiter split between two reads is found: with 10 bytes buffered
      // and a 4-byte delimiter, the next search starts at 10 - 4 + 1 = 7.
      from = buf_.size() >= delim.size() ? buf_.size() - delim.size() + 1 : 0;
      if (!fill()) return std::string::npos;
    }
  }

  // Reads until at least n bytes are buffered; false on end of stream.
  bool ensure(std::size_t n) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    return true;
  }

 private:
  // Waits in short slices so a stopping fake is noticed: shutting a socket down wakes a
  // blocked read on Linux, but not on Windows.
  bool fill() {
    while (!wait_readable(socket_, 50)) {
      if (stopping_) return false;
    }
    char tmp[8192];
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(tmp), ec);
    // End of stream arrives as an error too, so callers see a client that closed and a broken
    // connection alike.
    if (ec) return false;
    buf_.append(tmp, n);
    return true;
  }

  tcp::socket& socket_;
  const std::atomic<bool>& stopping_;
  std::string buf_;
};

struct ParsedRequest {
  RecordedRequest record;
  bool wants_close = false;
};

// The whole text must be digits of the base, apart from blanks around it. "1a" is 26 in base 16
// but nullopt in base 10; empty text, a sign or a value too large for size_t also gives nullopt.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  text = trim(text);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes "5;x=1", CRLF, "hello", CRLF like this: eol is 5, the size before ';' is 5, 7 bytes of
// size line go, then 5 + 2 bytes are awaited, "hello" is appended and all 7 are erased. A ';'
// found beyond eol belongs to later data, so the smaller offset counts.
bool read_chunked_body(Reader& reader, std::string& body) {
  std::string& buf = reader.buffer();
  for (;;) {
    const std::size_t eol = reader.find("\r\n", 4096);
    if (eol == std::string::npos) return false;
    // Chunk extensions after ';' carry nothing we need.
    const auto size = parse_size(std::string_view(buf).substr(0, std::min(eol, buf.find(';'))), 16);
    buf.erase(0, eol + 2);
    // Subtracting cannot wrap, as body never exceeds kMaxBody; adding a huge *size to body.size()
    // could. The check also keeps *size + 2 below from overflowing.
    if (!size || *size > kMaxBody - body.size()) return false;
    if (*size == 0) break;
    if (!reader.ensure(*size + 2)) return false;
    body.append(buf, 0, *size);
    buf.erase(0, *size + 2);
  }
  for (;;) {  // trailer fields, up to the empty line
    const std::size_t eol = reader.find("\r\n", kMaxHead);
    if (eol == std::string::npos) return false;
    // Trailer fields are dropped here and do not reach the recorded headers.
    buf.erase(0, eol + 2);
    if (eol == 0) return true;
  }
}

// One request off the connection; nullopt when the client is gone or speaks nonsense.
std::optional<ParsedRequest> read_request(Reader& reader, tcp::socket& socket) {
  std::string& buf = reader.buffer();
  // RFC 9112 2.2: a server ignores empty lines before the request line.
  for (;;) {
    if (!reader.ensure(2)) return std::nullopt;
    if (buf.compare(0, 2, "\r\n") != 0) break;
    buf.erase(0, 2);
  }
  const std::size_t end = reader.find("\r\n\r\n", kMaxHead);
  if (end == std::string::npos) return std::nullopt;
  // A copy, since the views below must survive changes to buf. It keeps the CRLF of the last line,
  // so each search for a line end in the head succeeds: for "GET / HTTP/1.1" and "Host: a", end is
  // 23, head has 25 bytes and 27 leave the buffer.
  const std::string head = buf.substr(0, end + 2);
  buf.erase(0, end + 4);

  ParsedRequest req;
  std::string_view rest(head);
  const std::size_t first_eol = rest.find("\r\n");
  const std::string_view line = rest.substr(0, first_eol);
  rest.remove_prefix(first_eol + 2);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  // The target lies between the first and the last space; a line with fewer than two spaces is
  // refused.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.record.method = std::string(line.substr(0, sp1));
  req.record.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);

  auto& headers = req.record.headers;
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view field = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Names are stored in lower case, so lookups, also those in recorded requests, must use lower
    // case.
    const std::string name = lower(trim(field.substr(0, colon)));
    const std::string value(trim(field.substr(colon + 1)));
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;  // RFC 9110 5.3: repeated fields join with commas
  }

  const auto header = [&](const char* name) {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : lower(it->second);
  };
  const std::string connection = header("connection");
  // HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless it asks
  // for close.
  req.wants_close = connection.find("close") != std::string::npos ||
                    (version == "HTTP/1.0" && connection.find("keep-alive") == std::string::npos);

  // Chunked framing takes precedence over Content-Length, as in RFC 9112 6.3; the length is then
  // not even parsed.
  const bool chunked = header("transfer-encoding").find("chunked") != std::string::npos;
  std::size_t length = 0;
  if (!chunked && headers.count("content-length")) {
    // Repeated lengths were joined above, so "5, 5" does not parse and ends the connection.
    const auto parsed = parse_size(headers.at("content-length"), 10);
    if (!parsed || *parsed > kMaxBody) return std::nullopt;
    length = *parsed;
  }
  // RFC 9110 10.1.1: a client that expects 100-continue may hold the body back until told.
  if (header("expect") == "100-continue" && (chunked || buf.size() < length)) {
    if (!write_all(socket, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
  }
  if (chunked) {
    if (!read_chunked_body(reader, req.record.body)) return std::nullopt;
  } else if (length > 0) {
    if (!reader.ensure(length)) return std::nullopt;
    req.record.body = buf.substr(0, length);
    buf.erase(0, length);
  }
  return req;
}

// framing is a whole header line without its CRLF, or empty for a reply that has no body. Without
// a reason, the standard phrase for the status is used.
std::string response_head(int status, const std::string& reason, const std::string& content_type,
                          const std::string& framing, bool close) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status,
                                 reason.empty() ? reason_phrase(status) : reason);
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  if (!framing.empty()) head += framing + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// A string member of a JSON object body, or "" when the body is not that shape.
std::string body_field(const std::string& body, const char* key) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  const boost::json::value* field = v.as_object().if_contains(key);
  if (field == nullptr || !field->is_string()) return {};
  return std::string(field->as_string().data(), field->as_string().size());
}

}  // namespace

struct FakeOllama::Impl {
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread thread;
    // Guarded by conns_mu: once the thread has closed the socket, its number may be reused.
    bool open = true;
    std::atomic<bool> finished{false};
  };

  asio::io_context io;  // only an executor for the sockets: every operation is synchronous
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;  // a request was recorded, or the fake is stopping
  std::atomic<bool> stopping{false};        // written under mu so waiters cannot miss it
  std::vector<std::string> models{"llama3:8b", "mistral:7b"};
  Generation generation{{"Hello", ", ", "world"}, 3, 3, std::chrono::milliseconds(0)};
  // When set, it is used instead of generation.
  std::function<Generation(const std::string&, const std::string&)> generator;
  // Keyed by path without the query.
  std::map<std::string, Reply> replies;
  std::vector<RecordedRequest> recorded;

  std::mutex conns_mu;
  // The pointers keep each Connection at one address, which its thread refers to while the list
  // changes.
  std::list<std::unique_ptr<Connection>> conns;

  void accept_loop();
  void serve(Connection& conn);
  // Answers one request; false when the connection must end.
  bool answer(tcp::socket& socket, const ParsedRequest& req);
  bool send_scripted(tcp::socket& socket, const Reply& reply, bool head_only, bool close);
  bool send_generation(tcp::socket& socket, const RecordedRequest& req, bool close);
  // Sleeps for d; false when the fake started stopping meanwhile.
  bool pause(std::chrono::milliseconds d);
  void reap_finished();
  void stop();
};

void FakeOllama::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    // Tested before the error, because the connection that stop makes lets accept succeed; that
    // socket is dropped here unserved.
    if (stopping) return;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
    if (ec) continue;
    // Small chunks must leave at once, not wait for the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    // Must come before the lock below: it takes conns_mu itself, and std::mutex is not recursive.
    reap_finished();
    std::lock_guard lock(conns_mu);
    auto& conn = *conns.emplace_back(std::make_unique<Connection>(std::move(socket)));
    conn.thread = std::thread([this, &conn] { serve(conn); });
  }
}

void FakeOllama::Impl::reap_finished() {
  std::lock_guard lock(conns_mu);
  for (auto it = conns.begin(); it != conns.end();) {
    // A finished thread has already released conns_mu, so joining it under the lock cannot
    // deadlock.
    if ((*it)->finished) {
      (*it)->thread.join();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeOllama::Impl::serve(Connection& conn) {
  Reader reader(conn.socket, stopping);
  while (!stopping) {
    std::optional<ParsedRequest> req = read_request(reader, conn.socket);
    if (!req) break;
    {
      // Recorded before it is answered, so a client that has its reply can count on finding the
      // request in requests().
      std::lock_guard lock(mu);
      recorded.push_back(req->record);
    }
    changed.notify_all();
    if (!answer(conn.socket, *req)) break;
  }
  {
    std::lock_guard lock(conns_mu);
    boost::system::error_code ec;
    conn.socket.shutdown(tcp::socket::shutdown_both, ec);
    conn.socket.close(ec);
    conn.open = false;
  }
  // The last use of conn: from here on reap_finished may join this thread and free it.
  conn.finished = true;
}

bool FakeOllama::Impl::answer(tcp::socket& socket, const ParsedRequest& req) {
  const std::string& target = req.record.target;
  const std::string path = target.substr(0, target.find('?'));
  std::optional<Reply> scripted;
  std::vector<std::string> listed;
  {
    std::lock_guard lock(mu);
    // A scripted reply applies to every method on its path, and before the built-in answers.
    if (const auto it = replies.find(path); it != replies.end()) scripted = it->second;
    listed = models;
  }
  const bool head_only = req.record.method == "HEAD";

  if (scripted) {
    if (scripted->never_answer) {
      std::unique_lock lock(mu);
      // Each recorded request also signals changed, so the predicate lets only stopping end this
      // wait.
      changed.wait(lock, [this] { return stopping.load(); });
      return false;
    }
    return send_scripted(socket, *scripted, head_only, req.wants_close) && !req.wants_close;
  }
  if (path == "/api/generate" && req.record.method == "POST") {
    return send_generation(socket, req.record, req.wants_close) && !req.wants_close;
  }

  int status = 404;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body = "404 page not found";
  if (path == "/api/tags") {
    status = 200;
    content_type = "application/json; charset=utf-8";
    body = tags_body(listed);
  }
  std::string out = response_head(status, "", content_type,
                                  fmt::format("Content-Length: {}", body.size()), req.wants_close);
  // A HEAD reply states the length of the body it leaves out.
  if (!head_only) out += body;
  return write_all(socket, out) && !req.wants_close;
}

bool FakeOllama::Impl::send_scripted(tcp::socket& socket, const Reply& reply, bool head_only,
                                     bool close) {
  // RFC 9110 6.4.1: these statuses never carry a body, so no framing either.
  const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  // A HEAD reply keeps the chunked header but gets neither chunks nor their end mark.
  const bool with_body = !bodiless && !head_only;
  if (!write_all(socket, response_head(reply.status, reply.reason, reply.content_type,
                                       bodiless ? "" : "Transfer-Encoding: chunked",
                                       close || reply.close_mid_reply))) {
    return false;
  }
  if (with_body) {
    for (const Chunk& chunk : reply.chunks) {
      // The head is already sent, so a delay on the first chunk holds back the body, not the
      // status.
      if (chunk.delay.count() > 0 && !pause(chunk.delay)) return false;
      // An empty chunk would end the body: an empty piece is only a pause.
      if (!chunk.bytes.empty() && !write_all(socket, chunk_frame(chunk.bytes))) return false;
    }
  }
  // A chunked body is left without its zero chunk, which is how the client can tell that it was
  // cut short.
  if (reply.close_mid_reply) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return false;
  }
  // After a reply without a body, these bytes would be taken for the start of the next reply.
  return !with_body || write_all(socket, "0\r\n\r\n");
}

bool FakeOllama::Impl::send_generation(tcp::socket& socket, const RecordedRequest& req,
                                       bool close) {
  // A body that is not a JSON object still gets a generation, with an empty model name.
  const std::string model = body_field(req.body, "model");
  Generation gen;
  std::function<Generation(const std::string&, const std::string&)> make;
  {
    std::lock_guard lock(mu);
    gen = generation;
    make = generator;
  }
  // Called without mu, so the generator may use the fake's own methods, which lock it.
  if (make) gen = make(model, body_field(req.body, "prompt"));
  if (!write_all(socket, response_head(200, "", "application/x-ndjson",
                                       "Transfer-Encoding: chunked", close))) {
    return false;
  }
  for (const std::string& piece : gen.pieces) {
    if (gen.piece_delay.count() > 0 && !pause(gen.piece_delay)) return false;
    if (!write_all(socket, chunk_frame(piece_line(model, piece)))) return false;
  }
  // The counts are those configured, not the number of pieces sent. With no pieces, this line is
  // the whole body.
  return write_all(socket,
                   chunk_frame(final_line(model, gen.prompt_eval_count, gen.eval_count)) +
                       "0\r\n\r\n");
}

// wait_for returns the predicate's value, so a full sleep gives false and is turned into true. A
// request recorded meanwhile wakes the thread but does not shorten the pause.
bool FakeOllama::Impl::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  return !changed.wait_for(lock, d, [this] { return stopping.load(); });
}

// The accept thread ends before the sockets are shut down, so no connection can join the list
// after that sweep and be missed.
void FakeOllama::Impl::stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  changed.notify_all();
  if (accept_thread.joinable()) {
    // A blocking accept is not woken by closing the acceptor; a connection wakes it.
    boost::system::error_code ec;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    accept_thread.join();
  }
  boost::system::error_code ec;
  acceptor.close(ec);
  // Shutting a socket down wakes a thread blocked writing it; readers look at `stopping`.
  {
    std::lock_guard lock(conns_mu);
    for (auto& conn : conns) {
      if (conn->open) conn->socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  // Joined without conns_mu: serve takes it to close its socket, and holding it here would
  // deadlock. With the accept thread gone, nothing else changes the list.
  for (auto& conn : conns) conn->thread.join();
  conns.clear();
}

FakeOllama::FakeOllama() : FakeOllama(0) {}

// Port 0 lets the system choose a free port. The socket is listening when the constructor returns,
// so clients can connect at once.
FakeOllama::FakeOllama(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl_->acceptor.open(endpoint.protocol());
  // Must precede bind. On POSIX systems it lets a new fake take a port whose old connections are
  // still in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Written before the thread starts and never again, so port() needs no lock.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeOllama::~FakeOllama() { impl_->stop(); }

std::uint16_t FakeOllama::port() const { return impl_->port; }

std::string FakeOllama::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void FakeOllama::set_models(std::vector<std::string> names) {
  std::lock_guard lock(impl_->mu);
  impl_->models = std::move(names);
}

// Keeps the current piece_delay, and shows no effect while a generator is set.
void FakeOllama::set_generation(std::vector<std::string> pieces, std::int64_t prompt_eval_count,
                                std::int64_t eval_count) {
  std::lock_guard lock(impl_->mu);
  impl_->generation.pieces = std::move(pieces);
  impl_->generation.prompt_eval_count = prompt_eval_count;
  impl_->generation.eval_count = eval_count;
}

// An empty function brings back the fixed generation.
void FakeOllama::set_generator(
    std::function<Generation(const std::string& model, const std::string& prompt)> make) {
  std::lock_guard lock(impl_->mu);
  impl_->generator = std::move(make);
}

// path must hold no query, since answer cuts that off before the lookup. A reply being sent goes
// on from its own copy.
void FakeOllama::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

void FakeOllama::clear_reply(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->replies.erase(path);
}

// A copy of everything since the start, in the order the connection threads recorded it.
std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t FakeOllama::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

// n is a total since the start, not a number of further requests: to wait for one more after 2,
// pass 3.
bool FakeOllama::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

// Serializing escapes line breaks inside the piece, so the one added here is the only one and ends
// the record.
std::string FakeOllama::piece_line(const std::string& model, const std::string& piece) {
  boost::json::object o;
  o["model"] = model;
  o["created_at"] = kCreatedAt;
  o["response"] = piece;
  o["done"] = false;
  return boost::json::serialize(o) + "\n";
}

// Apart from the two counts, the figures are fixed, so the durations say nothing about the time
// taken.
std::string FakeOllama::final_line(const std::string& model, std::int64_t prompt_eval_count,
                                   std::int64_t eval_count, const std::string& response) {
  boost::json::object o;
  o["model"] = model;
  o["created_at"] = kCreatedAt;
  o["response"] = response;
  o["done"] = true;
  o["done_reason"] = "stop";
  o["context"] = boost::json::array{1, 2, 3};
  o["total_duration"] = 123456789;
  o["load_duration"] = 1234567;
  o["prompt_eval_count"] = prompt_eval_count;
  o["prompt_eval_duration"] = 2345678;
  o["eval_count"] = eval_count;
  o["eval_duration"] = 3456789;
  return boost::json::serialize(o) + "\n";
}

std::string FakeOllama::tags_body(const std::vector<std::string>& names) {
  boost::json::array models;
  for (const std::string& name : names) {
    boost::json::object details;
    details["parent_model"] = "";
    details["format"] = "gguf";
    details["family"] = "llama";
    details["families"] = boost::json::array{"llama"};
    details["parameter_size"] = "7B";
    details["quantization_level"] = "Q4_0";
    boost::json::object m;
    m["name"] = name;
    m["model"] = name;
    m["modified_at"] = kCreatedAt;
    // Above 2147483647, so a client that keeps sizes in a signed 32-bit integer would not hold it.
    m["size"] = 4109865159;
    m["digest"] = digest_of(name);
    m["details"] = std::move(details);
    models.push_back(std::move(m));
  }
  boost::json::object body;
  // With no names this is an empty array, not a missing member.
  body["models"] = std::move(models);
  return boost::json::serialize(body);
}

}  // namespace morvek::testing
