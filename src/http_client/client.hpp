#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/error.hpp"

namespace morvek::http_client {

// Time limits of one request; 0 means none.
struct ClientLimits {
  long connect_ms = 0;
  long total_ms = 0;
  long idle_s = 0;  // give up when no byte has arrived for this long
};

// A request body made while it is sent, so that a large one is never held whole.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // All its bytes, known before the first is sent.
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Back to the first byte: a redirect, or a retry on a fresh connection, sends it again.
  virtual void restart() = 0;
  // Its next bytes, at most out.size() of them; 0 once all are out.
  virtual std::size_t read(std::span<char> out) = 0;
};

struct ClientRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::string content_type;      // POST only
  std::string body;              // POST only
  BodySource* source = nullptr;  // POST only: sent instead of body
  ClientLimits limits;
  // The authorities an HTTPS server is verified against: this file's alone; empty: this
  // machine's.
  std::string ca_file;
  // The part of url that follows the server's own address ("/api/tags"): a redirect to
  // another server that keeps it is told with the address to name instead.
  std::string api_path;
};

// The status line of an answer as the server sent it.
struct ResponseHead {
  int status = 0;
  std::string status_text;  // code and reason phrase: "404 Not Found"
};

struct ClientResult {
  ResponseHead head;  // status 0 when cancelled before the final head arrived
  // Set when the body broke off after the head had arrived, when a callback
  // threw (the exception ends the transfer there and its text is in the error),
  // or when the transfer was cancelled.
  std::optional<base::Error> body_error;
  bool cancelled = false;  // the caller's signal ended the transfer before its end
};

// Called once when the head has arrived; false means the body is not wanted.
using HeadCallback = std::function<bool(const ResponseHead&)>;
// Called for each piece of the body in arrival order; false stops reading.
using BodyCallback = std::function<bool(std::string_view)>;

// The port this process serves on: no request, first or redirected, is sent to it on an address
// of this machine, so that no server can make the program call itself. 0 (the default): none.
void set_own_port(std::uint16_t port);

// Sends one request through the process-wide client. An error means no answer
// came (bad URL, refused, reset, timed out, TLS failure), or one that is not taken: a
// redirect to another origin or one too many, a transfer or content coding other than
// chunked, a head past its bounds. Redirects within the URL's origin are followed; a POST
// stays a POST with its body, except after a 303. Once `cancel` (when given) is set, the
// transfer ends within a fraction of a second, its connection closed, and the result says
// it was cancelled. URLs in the errors are shown without their passwords.
[[nodiscard]] base::Result<ClientResult> perform(const ClientRequest& request,
                                                 const HeadCallback& on_head,
                                                 const BodyCallback& on_body,
                                                 const base::CancelSignal* cancel = nullptr);

}  // namespace morvek::http_client
