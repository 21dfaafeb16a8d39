#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvek::testing {

// Where a scripted reply waits until whoever scripted it lets it go on: anything that can hold
// the fake's serving thread and be woken when the fake stops (a test's gate, say).
class Hold {
 public:
  template <class G>
  requires requires(const G& g, const std::atomic<bool>& stop) {
    { g.pass_unless(stop) } -> std::same_as<bool>;
    g.wake();
  }
  Hold(G gate)  // implicit: a script names its gate as it is
      : pass_unless_([gate](const std::atomic<bool>& stop) { return gate.pass_unless(stop); }),
        wake_([gate] { gate.wake(); }) {}

  // Holds the caller until let go (true), or until `stop` is set and wake() called (false).
  [[nodiscard]] bool pass_unless(const std::atomic<bool>& stop) const { return pass_unless_(stop); }
  // Makes a caller held here look at its stop flag again.
  void wake() const { wake_(); }

 private:
  std::function<bool(const std::atomic<bool>&)> pass_unless_;
  std::function<void()> wake_;
};

// One piece of a scripted reply body: bytes sent after a pause, and after the gate opens.
// Stopping the fake also ends a wait at a gate (the reply then goes no further).
struct Chunk {
  std::string bytes;  // "" with a delay or a gate is just a wait
  std::chrono::milliseconds delay{0};
  std::optional<Hold> gate;  // waited at after the delay
};

// How the fake answers one route. The default for /api/tags lists the models,
// the default for /api/generate streams the configured generation.
struct Reply {
  int status = 200;
  std::string reason;  // "" means the standard phrase of the status
  std::string content_type = "application/json; charset=utf-8";
  std::string location;       // "" sends no Location
  std::vector<Chunk> chunks;  // the body, sent with chunked transfer encoding, one HTTP chunk each
  bool close_mid_reply = false;  // drop the connection after the chunks, body unfinished
  bool never_answer = false;     // read the request (a 100 Continue included), then send nothing
};

// What the default /api/generate streams.
struct Generation {
  std::vector<std::string> pieces;  // one intermediate object each, in order
  std::int64_t prompt_eval_count = 0;
  std::int64_t eval_count = 0;
  std::chrono::milliseconds piece_delay{0};  // pause before each piece
  std::optional<Hold> gate;                  // when set, the final object waits at it
};

// A request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A fake Ollama server on 127.0.0.1 speaking the real wire format. Until told
// otherwise it lists "llama3:8b" and "mistral:7b" and streams "Hello", ", ", "world"
// with counts 3 and 3. Like the real router, it answers a path holding a doubled slash
// with 301 to the path with the slashes collapsed, and /api/generate by another method
// than POST with 405; a scripted reply for the exact path comes first.
class FakeOllama {
 public:
  FakeOllama();  // starts serving at once, on an ephemeral port
  // Starts serving at once on this port (0: ephemeral); throws
  // boost::system::system_error when the port cannot be bound.
  explicit FakeOllama(std::uint16_t port);
  ~FakeOllama();  // stops and joins every thread, promptly even mid-reply
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The models /api/tags lists, in order.
  void set_models(std::vector<std::string> names);
  // The pieces /api/generate streams, one object a line, then the final
  // object with these counts.
  void set_generation(std::vector<std::string> pieces, std::int64_t prompt_eval_count,
                      std::int64_t eval_count);
  // Makes /api/generate stream what `make` returns for the request's model and prompt.
  void set_generator(
      std::function<Generation(const std::string& model, const std::string& prompt)> make);
  // Scripts the reply of one path ("/api/generate", "/api/tags", anything).
  void set_reply(const std::string& path, Reply reply);
  // Back to the default reply for the path.
  void clear_reply(const std::string& path);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until at least n requests are recorded; false if the deadline passes first.
  [[nodiscard]] bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;
  // Waits until the clients of at least n replies have closed their connections while
  // those replies waited at a gate; false if the deadline passes first.
  [[nodiscard]] bool wait_for_abandoned(std::size_t n, std::chrono::milliseconds deadline) const;

  // Wire helpers: one compact intermediate object and line feed; the final one.
  [[nodiscard]] static std::string piece_line(const std::string& model, const std::string& piece);
  [[nodiscard]] static std::string final_line(const std::string& model,
                                              std::int64_t prompt_eval_count,
                                              std::int64_t eval_count,
                                              const std::string& response = "");
  // Body of /api/tags for these model names.
  [[nodiscard]] static std::string tags_body(const std::vector<std::string>& names);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvek::testing
