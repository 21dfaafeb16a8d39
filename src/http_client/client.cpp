#include "http_client/client.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#ifdef _WIN32
#include <winsock2.h>
#endif

#include "base/ascii.hpp"
#include "http_client/ca_bundle.hpp"
#include "http_client/url.hpp"

namespace morvek::http_client {
namespace {

// Redirects followed before giving up: Ollama's own (an unclean path, a trailing slash) take
// one, a proxy in front of it one more.
constexpr int kMaxRedirects = 5;
// Bounds of an answer's head: each line, and the lines of one hop together (interim answers
// and trailer lines included). Ollama's heads are a few hundred bytes.
constexpr std::size_t kMaxHeadLineBytes = 16 * 1024;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The body of a redirect is read and dropped up to this, so that its connection can take the
// next hop; past it the connection is closed.
constexpr std::size_t kMaxRedirectBodyBytes = 64 * 1024;

// Idle easy handles kept for their open connections.
constexpr std::size_t kMaxIdleHandles = 16;
// Bytes curl hands over per write call at most; large pieces keep a fast
// stream from costing a callback round per few kilobytes.
constexpr long kReceiveBufferBytes = 256 * 1024;

// How often a transfer looks at its cancel signal while no byte moves: well within
// the quarter of a second an abandoned transfer may take to end. curl's own
// progress callback comes only about once a second on a silent connection.
constexpr int kCancelCheckMs = 50;
// One wait when nothing watches the transfer; curl's timers shorten it as they need.
constexpr int kUnwatchedWaitMs = 1000;

// The port this process serves on, set once at start (set_own_port); 0: none.
std::atomic<std::uint16_t> own_port{0};

// An easy handle and the multi handle that runs it. The multi handle holds the
// live connections, so the two stay paired for connection reuse.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The process-wide client. Threads share the DNS cache and TLS sessions
// through the share handle; live connections stay with the handle pairs,
// which go back to a pool between requests, because libcurl does not support
// sharing a connection cache between concurrent threads.
class SharedClient {
 public:
  SharedClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  // A handle pair for one request, with no options of an earlier one left;
  // both null when none can be made.
  Handles acquire() {
    {
      const std::lock_guard guard(pool_mutex_);
      if (!idle_.empty()) {
        const Handles handles = idle_.back();
        idle_.pop_back();
        return handles;
      }
    }
    Handles handles{curl_multi_init(), curl_easy_init()};
    if (handles.multi == nullptr || handles.easy == nullptr) {
      destroy(handles);
      return {};
    }
    return handles;
  }

  void release(Handles handles) {
    if (handles.easy == nullptr) return;
    // Resetting keeps the pair's live connections for the next request.
    curl_easy_reset(handles.easy);
    {
      const std::lock_guard guard(pool_mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handles);
        return;
      }
    }
    destroy(handles);
  }

  CURLSH* share() const { return share_; }

 private:
  static void destroy(Handles handles) {
    if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedClient*>(self)->locks_.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedClient*>(self)->locks_.at(data).unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex pool_mutex_;
  std::vector<Handles> idle_;
};

SharedClient& shared_client() {
  // Never destroyed: connection threads may still be sending when the
  // process exits.
  static SharedClient* const client = new SharedClient;
  return *client;
}

// Hands a handle pair back to the pool on every way out of perform().
struct HandleLease {
  Handles handles;
  HandleLease() : handles(shared_client().acquire()) {}
  ~HandleLease() { shared_client().release(handles); }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
};

struct CurlHeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlHeadersDeleter>;

// The text of the exception being handled.
std::string exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// What one transfer has seen so far; the curl callbacks write into it.
struct Transfer {
  Transfer(const HeadCallback& head_cb, const BodyCallback& body_cb)
      : on_head(head_cb), on_body(body_cb) {}

  const HeadCallback& on_head;
  const BodyCallback& on_body;
  ResponseHead head;           // from the latest status line
  bool head_complete = false;  // the final answer's header block has ended
  bool head_delivered = false;
  bool stopped = false;        // a callback asked for no more of the body, or failed
  bool connecting = true;      // no connection is made or reused for the current hop yet
  std::size_t head_bytes = 0;  // the current hop's head lines so far
  bool has_location = false;   // the latest answer's head names a Location
  bool redirecting = false;    // the current hop's final answer is a redirect to follow
  std::size_t dropped = 0;     // bytes of that redirect's body read and dropped
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Why a callback failed; nothing may be thrown through curl's C frames.
  std::optional<std::string> callback_failure;
  // Why the answer is not taken (a coding, a bound, this program's own address).
  std::optional<std::string> declined;

  void begin_hop() {
    head = ResponseHead{};
    head_complete = false;
    connecting = true;
    head_bytes = 0;
    has_location = false;
    redirecting = false;
    dropped = 0;
  }

  // Ends the transfer for the reason given; returns what tells curl to stop.
  std::size_t decline(std::string why) {
    declined = std::move(why);
    stopped = true;
    return 0;
  }

  bool deliver_head() {
    head_delivered = true;
    return deliver([&] { return !on_head || on_head(head); });
  }

  bool deliver_body(std::string_view piece) {
    return deliver([&] { return !on_body || on_body(piece); });
  }

  // Runs one of the caller's callbacks; a false answer or a throw stops the transfer.
  template <class Callback>
  bool deliver(const Callback& call) {
    try {
      if (call()) return true;
    } catch (...) {
      callback_failure = exception_text();
    }
    stopped = true;
    return false;
  }
};

// "HTTP/1.1 404 Not Found" gives 404 and "404 Not Found"; false when the code is not three
// digits alone ("2000"), which some versions of curl would read as 200.
bool read_status_line(std::string_view line, ResponseHead& head) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) {
    head = ResponseHead{};
    return false;
  }
  std::string_view status = line.substr(space + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  int code = 0;
  std::size_t digits = 0;
  for (; digits < status.size() && digits < 4; ++digits) {
    if (status[digits] < '0' || status[digits] > '9') break;
    code = code * 10 + (status[digits] - '0');
  }
  head.status = code;
  head.status_text = std::string(status);
  return digits == 3 && (status.size() == 3 || status[3] == ' ');
}

// The statuses whose Location is followed; any other answer is final.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of a header line of this name, or none.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !base::iequals(line.substr(0, colon), name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return base::trim_blanks(value);
}

// The first coding of a comma-separated list other than `allowed`, or none.
std::optional<std::string> other_coding(std::string_view list, std::string_view allowed) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view coding = base::trim_blanks(list.substr(0, comma));
    if (!coding.empty() && !base::iequals(coding, allowed)) return std::string(coding);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return std::nullopt;
}

std::string transfer_coding_declined(std::string_view coding) {
  return fmt::format("the answer uses the transfer coding \"{}\", which is not read", coding);
}

std::string compression_declined(std::string_view coding) {
  return fmt::format("the answer is compressed as \"{}\", which was not asked for", coding);
}

// Why a header line makes the answer one that is not taken: only chunked framing is read,
// and nothing is decompressed that was not asked for (a small body can unpack to gigabytes).
std::optional<std::string> coding_declined(std::string_view line) {
  if (const auto value = field_value(line, "transfer-encoding")) {
    if (auto coding = other_coding(*value, "chunked")) return transfer_coding_declined(*coding);
  } else if (const auto encoded = field_value(line, "content-encoding")) {
    if (auto coding = other_coding(*encoded, "identity")) return compression_declined(*coding);
  }
  return std::nullopt;
}

std::string head_line_too_long() {
  return fmt::format("a header line of the answer is longer than {} KiB", kMaxHeadLineBytes / 1024);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t.head_bytes += line.size();
  if (line.size() > kMaxHeadLineBytes) return t.decline(head_line_too_long());
  if (t.head_bytes > kMaxHeadBytes) {
    return t.decline(fmt::format("the answer's head is longer than {} KiB", kMaxHeadBytes / 1024));
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // Every answer of the hop starts here: interim 1xx ones come before the final one.
    if (!read_status_line(line, t.head)) {
      return t.decline("not an HTTP answer: its status code is not three digits");
    }
    t.head_complete = false;
    t.has_location = false;
  } else if ((line == "\r\n" || line == "\n") && t.head.status >= 200) {
    t.head_complete = true;
    t.redirecting = t.has_location && is_redirect(t.head.status);
  } else if (auto why = coding_declined(line)) {
    return t.decline(std::move(*why));
  } else if (field_value(line, "location")) {
    t.has_location = true;
  }
  return size * count;
}

// Addresses that reach this machine whatever its interfaces: loopback, and the unspecified
// ones (0.0.0.0, ::), which a connection takes for this machine.
bool is_this_machine(std::string_view ip) {
  return ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("::ffff:127.", 0) == 0 ||
         ip == "0.0.0.0" || ip == "::" || ip == "::ffff:0.0.0.0";
}

// Called once a hop's connection is made or reused, before its request goes out. A connection
// to this program's own port on this machine (a loopback address, or the one it came from)
// goes no further, wherever its address came from.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connecting = false;
  const std::uint16_t own = own_port.load();
  if (own != 0 && peer_port == own &&
      (is_this_machine(peer_ip) || std::string_view(peer_ip) == local_ip)) {
    t.decline(fmt::format("port {} of this machine is morvek itself, not an Ollama server", own));
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.redirecting) {
    t.dropped += size * count;
    return t.dropped <= kMaxRedirectBodyBytes ? size * count : 0;
  }
  if (!t.head_delivered && !t.deliver_head()) return 0;
  if (!t.deliver_body(std::string_view(data, size * count))) return 0;
  return size * count;
}

std::string seconds(long ms) { return fmt::format("{:g} s", static_cast<double>(ms) / 1000.0); }

// The socket errors told apart; curl reports Winsock's own numbers on Windows.
#ifdef _WIN32
constexpr long kConnRefused = WSAECONNREFUSED;
constexpr long kNetUnreach = WSAENETUNREACH;
constexpr long kHostUnreach = WSAEHOSTUNREACH;
constexpr long kConnReset = WSAECONNRESET;
constexpr long kConnClosed = WSAECONNABORTED;
#else
constexpr long kConnRefused = ECONNREFUSED;
constexpr long kNetUnreach = ENETUNREACH;
constexpr long kHostUnreach = EHOSTUNREACH;
constexpr long kConnReset = ECONNRESET;
constexpr long kConnClosed = EPIPE;
#endif

long os_errno(CURL* easy) {
  long number = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &number);
  return number;
}

std::string with_detail(std::string_view what, const char* detail) {
  if (detail[0] == '\0') return std::string(what);
  return fmt::format("{}: {}", what, detail);
}

// The same words when curl declined it first, as newer versions do for a transfer coding they
// were not asked to decode: "Unsolicited Transfer-Encoding (gzip) found".
std::string curl_coding_declined(const char* detail) {
  const std::string_view text(detail);
  const auto open = text.find('(');
  const auto close = text.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return with_detail("the answer's coding is not read", detail);
  }
  const std::string_view coding = text.substr(open + 1, close - open - 1);
  return text.find("Transfer-Encoding") != std::string_view::npos ? transfer_coding_declined(coding)
                                                                  : compression_declined(coding);
}

// A short human account of a failed transfer.
std::string describe(CURLcode code, CURL* easy, const char* detail, const ClientLimits& limits,
                     const Transfer& transfer) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve host";
    case CURLE_COULDNT_CONNECT:
      switch (os_errno(easy)) {
        case kConnRefused:
          return "connection refused";
        case kNetUnreach:
          return "network unreachable";
        case kHostUnreach:
          return "host unreachable";
        default:
          return with_detail("cannot connect", detail);
      }
    case CURLE_OPERATION_TIMEDOUT: {
      if (transfer.connecting) {
        // While connecting, curl stops at whichever limit runs out first; the
        // whole limit counts from the first redirect hop, the connect one per hop.
        const auto elapsed = std::chrono::steady_clock::now() - transfer.started;
        if (limits.total_ms > 0 && elapsed >= std::chrono::milliseconds(limits.total_ms)) {
          return "timed out after " + seconds(limits.total_ms) + " while connecting";
        }
        if (limits.connect_ms > 0) return "connect timed out after " + seconds(limits.connect_ms);
      }
      if (std::strncmp(detail, "Operation too slow", 18) == 0) {
        return "no data received for " + seconds(limits.idle_s * 1000);
      }
      if (limits.total_ms > 0) return "timed out after " + seconds(limits.total_ms);
      return with_detail("timed out", detail);
    }
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      switch (os_errno(easy)) {
        case kConnReset:
          return "connection reset";
        case kConnClosed:
          return "connection closed";
        default:
          return with_detail("connection broken", detail);
      }
    case CURLE_GOT_NOTHING:
      return "connection closed without an answer";
    case CURLE_PARTIAL_FILE:
      return "connection closed before the end of the body";
    case CURLE_WEIRD_SERVER_REPLY:
      return with_detail("not an HTTP answer", detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The URL's own scheme was checked before and redirects are followed here, not by
      // curl: what remains is a reply whose status line is not HTTP/1's, which curl calls
      // HTTP/0.9 when it has none at all.
      if (std::strstr(detail, "HTTP/0.9") != nullptr) return "not an HTTP answer";
      return with_detail("not an HTTP answer", detail);
    case CURLE_OUT_OF_MEMORY:
      // curl declines a header line past its own bound, longer than ours, in these words; older
      // versions with none, while the head is being read.
      if (std::strncmp(detail, "Rejected", 8) == 0 ||
          (detail[0] == '\0' && !transfer.connecting && !transfer.head_complete)) {
        return head_line_too_long();
      }
      return with_detail("out of memory", detail);
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:  // newer curl's word for a header line past its own bound
      if (!transfer.head_complete) return head_line_too_long();
      return with_detail("too large", detail);
#endif
    case CURLE_BAD_CONTENT_ENCODING:
      return curl_coding_declined(detail);
    case CURLE_URL_MALFORMAT:
      return with_detail("malformed URL", detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return with_detail("TLS handshake failed", detail);
    default:
      return with_detail(curl_easy_strerror(code), detail);
  }
}

// The server the user named is reached directly, whatever the shell says: libcurl would
// otherwise send the request to a proxy named in http_proxy, https_proxy or all_proxy, which
// cannot reach this machine's loopback, and read credentials from ~/.netrc.
void ignore_environment(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
}

size_t read_body_piece(char* out, size_t size, size_t count, void* user) {
  try {
    return static_cast<BodySource*>(user)->read(std::span<char>(out, size * count));
  } catch (...) {  // nothing may be thrown through curl's C frames
    return CURL_READFUNC_ABORT;
  }
}

int rewind_body(void* user, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<BodySource*>(user)->restart();
  return CURL_SEEKFUNC_OK;
}

void set_body(CURL* easy, const ClientRequest& request) {
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  if (request.source == nullptr) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    return;
  }
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(request.source->size()));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_body_piece);
  curl_easy_setopt(easy, CURLOPT_READDATA, request.source);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &rewind_body);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, request.source);
}

void set_options(CURL* easy, const ClientRequest& request, Transfer& transfer, curl_slist* headers,
                 char* error_buffer) {
  ignore_environment(easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_client().share());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  use_ca_certificates(easy, request.ca_file);
  // The path goes out exactly as the caller joined it, dot segments included.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // HTTP/1.1 keeps the status line, and with it the reason phrase, on the wire.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are followed by perform(), which checks each one first; curl follows none.
  // Signals for timeouts are unsafe with many threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (request.method == "POST") {
    set_body(easy, request);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  const ClientLimits& limits = request.limits;
  if (limits.connect_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
  if (limits.idle_s > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.idle_s);
  }
}

// Only the headers the request needs: curl's default Accept and, for a
// POST, its Expect: 100-continue are suppressed.
CurlHeaders request_headers(const ClientRequest& request, bool post) {
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  if (post) {
    list = curl_slist_append(list, "Expect:");
    const std::string content_type = request.content_type.empty()
                                         ? std::string("Content-Type:")
                                         : "Content-Type: " + request.content_type;
    list = curl_slist_append(list, content_type.c_str());
  }
  return CurlHeaders(list);
}

// Runs the transfer until it ends, or until `cancel` is set: then none, and the
// transfer is left unfinished, which closes its connection. Bytes that had arrived
// when the signal is seen are taken in first.
std::optional<CURLcode> run_transfer(const Handles& handles, const base::CancelSignal* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  if (cancelled()) return std::nullopt;
  if (curl_multi_add_handle(handles.multi, handles.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> result;
  const int wait_ms = cancel != nullptr ? kCancelCheckMs : kUnwatchedWaitMs;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(handles.multi, &running);
    if (mc == CURLM_OK && running == 0) {
      int left = 0;
      result = CURLE_FAILED_INIT;  // a transfer that ends without saying how
      while (const CURLMsg* msg = curl_multi_info_read(handles.multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == handles.easy) result = msg->data.result;
      }
      break;
    }
    if (mc == CURLM_OK && cancelled()) break;
    if (mc == CURLM_OK) mc = curl_multi_poll(handles.multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(handles.multi, handles.easy);
  return result;
}

// Gives the hop what is left of the whole time limit; false when nothing is.
bool limit_hop(CURL* easy, const ClientLimits& limits, const Transfer& transfer) {
  if (limits.total_ms <= 0) return true;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - transfer.started)
                         .count();
  if (spent >= limits.total_ms) return false;
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_ms - spent));
  return true;
}

// A redirect to another origin, told with the server to name instead when the target keeps
// the request's own path on that server.
std::string elsewhere(const std::string& target, std::string_view api_path) {
  std::string text = fmt::format("redirected to {}, another server", shown_url(target));
  const std::string_view path = std::string_view(target).substr(0, target.find_first_of("?#"));
  if (!api_path.empty() && path.size() > api_path.size() && path.ends_with(api_path)) {
    text += fmt::format("; to use it, name {} as the server",
                        shown_url(path.substr(0, path.size() - api_path.size())));
  }
  return text;
}

// Where the redirect just answered leads, when it may be followed from `url`.
base::Result<std::string> next_hop(CURL* easy, const std::string& url, int redirects,
                                   std::string_view api_path) {
  char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
  if (target == nullptr) return tl::unexpected(base::Error("redirected to an unreadable address"));
  std::string next(target);
  if (!same_origin(url, next)) return tl::unexpected(base::Error(elsewhere(next, api_path)));
  if (redirects >= kMaxRedirects) {
    return tl::unexpected(base::Error(fmt::format("stopped after {} redirects", kMaxRedirects)));
  }
  return next;
}

ClientResult cancelled_result(const Transfer& transfer, base::Error why) {
  ClientResult result;
  if (transfer.head_delivered) result.head = transfer.head;
  result.body_error = std::move(why);
  result.cancelled = true;
  return result;
}

}  // namespace

void set_own_port(std::uint16_t port) { own_port.store(port); }

base::Result<ClientResult> perform(const ClientRequest& request, const HeadCallback& on_head,
                                   const BodyCallback& on_body, const base::CancelSignal* cancel) {
  const auto fail = [&](const std::string& what) {
    return base::Error(fmt::format("{} {}: {}", request.method, shown_url(request.url), what));
  };
  if (request.method != "GET" && request.method != "POST") {
    return tl::unexpected(fail("unsupported method"));
  }
  if (auto why = url_problem(request.url)) return tl::unexpected(fail(*why));

  const HandleLease lease;
  CURL* const easy = lease.handles.easy;
  if (easy == nullptr) return tl::unexpected(fail("cannot start a transfer"));
  bool post = request.method == "POST";
  CurlHeaders headers = request_headers(request, post);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer(on_head, on_body);
  set_options(easy, request, transfer, headers.get(), error_buffer);

  std::string url = request.url;
  std::optional<CURLcode> ended;
  for (int redirects = 0;; ++redirects) {
    transfer.begin_hop();
    if (post && request.source != nullptr) request.source->restart();
    if (!limit_hop(easy, request.limits, transfer)) {
      return tl::unexpected(fail("timed out after " + seconds(request.limits.total_ms)));
    }
    ended = run_transfer(lease.handles, cancel);
    if (!ended) return cancelled_result(transfer, fail("cancelled"));
    if (transfer.declined && !transfer.head_delivered)
      return tl::unexpected(fail(*transfer.declined));
    if (!transfer.redirecting) break;
    auto next = next_hop(easy, url, redirects, request.api_path);
    if (!next) return tl::unexpected(fail(next.error().text()));
    if (transfer.head.status == 303 && post) {  // the server asks for a GET of the target
      post = false;
      headers = request_headers(request, post);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    url = std::move(*next);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  }
  const CURLcode code = *ended;
  // curl takes a connection closed inside the header block for its end.
  if (code == CURLE_OK && !transfer.head_complete && !transfer.head_delivered) {
    return tl::unexpected(fail("connection closed inside the answer's head"));
  }
  const bool ended_as_asked = code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped);
  std::string what;
  if (!ended_as_asked) {
    what = describe(code, easy, error_buffer, request.limits, transfer);
    // A break after the final header block is a broken body, not a missing answer.
    if (!transfer.head_delivered && !transfer.head_complete) return tl::unexpected(fail(what));
  }
  if (!transfer.head_delivered) transfer.deliver_head();
  ClientResult result;
  result.head = transfer.head;
  if (transfer.declined) {
    result.body_error = fail(*transfer.declined);
  } else if (transfer.callback_failure) {
    result.body_error = fail("the answer could not be taken in: " + *transfer.callback_failure);
  } else if (!ended_as_asked) {
    result.body_error = fail(what);
  }
  return result;
}

}  // namespace morvek::http_client
