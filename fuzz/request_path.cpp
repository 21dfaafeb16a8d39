// Raw bytes of one or more requests on one connection, replayed in memory through the server
// core's own exchange behind the site (host check, route table). Properties: no crash; every
// answer reads back as well-formed HTTP; the answers do not depend on how the bytes are split
// into reads; and there are never more answers than requests a strict reading of the bytes
// holds, so no request hides in another's body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/ascii.hpp"
#include "check.hpp"
#include "http/detail/replay.hpp"
#include "server/server.hpp"

namespace {

namespace bhttp = boost::beast::http;
using morvek::http::Pace;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::Route;
using morvek::http::detail::Replay;

// The site, with the routes that would wait on an Ollama server answered in place instead.
const morvek::http::Dispatch& site() {
  static const auto built =
      morvek::server::build_site(std::make_shared<morvek::server::ConsoleState>());
  static const Route held{[](ResponseWriter& w, const Request&) { w.write("held"); }, Pace::kQuick};
  static const morvek::http::Dispatch dispatch = [](const Request& r) -> const Route& {
    FUZZ_CHECK(built.has_value());
    const Route& route = built->dispatch(r);
    return route.pace == Pace::kQuick ? route : held;
  };
  return dispatch;
}

// The value of a header line, if the line names the field.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !morvek::base::iequals(line.substr(0, colon), name)) {
    return std::nullopt;
  }
  return morvek::base::trim_blanks(line.substr(colon + 1));
}

// Where a chunked body that starts at pos ends; none when it does not end in the bytes.
std::optional<std::size_t> chunked_end(std::string_view bytes, std::size_t pos) {
  for (;;) {
    const auto line_end = bytes.find("\r\n", pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; pos + digits < line_end; ++digits) {
      const char c = bytes[pos + digits];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) break;
      if (size > (std::uint64_t{1} << 40)) return std::nullopt;
      size = size * 16 + static_cast<std::uint64_t>(v);
    }
    if (digits == 0) return std::nullopt;
    pos = line_end + 2;
    if (size == 0) {
      if (bytes.substr(pos).starts_with("\r\n")) return pos + 2;
      const auto end = bytes.find("\r\n\r\n", pos);
      return end == std::string_view::npos ? std::nullopt : std::optional(end + 4);
    }
    if (size > bytes.size()) return std::nullopt;
    pos += static_cast<std::size_t>(size) + 2;
  }
}

// How many requests a strict reading of the bytes holds: each head counts, its body is
// skipped as Content-Length or chunked frames it, and a head whose framing is not one of
// those two ends the reading (it is refused, and the connection with it). Bytes after the
// last whole request that are not a whole head count once: they may earn a refusal.
std::size_t strict_request_count(std::string_view bytes) {
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    for (int i = 0; i < 4 && bytes.substr(pos).starts_with("\r\n"); ++i) pos += 2;
    const auto end = bytes.find("\r\n\r\n", pos);
    if (end == std::string_view::npos) return count + (pos < bytes.size() ? 1 : 0);
    ++count;
    const std::string_view head = bytes.substr(pos, end + 2 - pos);
    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      const auto eol = head.find("\r\n", at);
      const std::string_view line = head.substr(at, eol - at);
      at = eol + 2;
      if (line.starts_with(" ") || line.starts_with("\t")) return count;
      if (const auto te = field_value(line, "Transfer-Encoding")) {
        if (chunked || !morvek::base::iequals(*te, "chunked")) return count;
        chunked = true;
      }
      if (const auto cl = field_value(line, "Content-Length")) {
        std::uint64_t v = 0;
        for (const char c : *cl) {
          if (c < '0' || c > '9' || v > (std::uint64_t{1} << 40)) return count;
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (cl->empty() || (length && *length != v)) return count;
        length = v;
      }
    }
    if (chunked && length) return count;
    pos = end + 4;
    if (chunked) {
      const auto body_end = chunked_end(bytes, pos);
      if (!body_end) return count;
      pos = *body_end;
    } else if (length) {
      if (*length > bytes.size() - pos) return count;
      pos += static_cast<std::size_t>(*length);
    }
  }
}

// Each answer's head parses whole, and its body is as long as its length says (or empty,
// for HEAD); a refusal without a length runs to the close.
void check_well_formed(const Replay& replay) {
  for (const auto& sent : replay.sent) {
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);
    boost::beast::error_code ec;
    const auto taken = parser.put(boost::asio::buffer(sent.head), ec);
    FUZZ_CHECK(!ec && parser.is_header_done() && taken == sent.head.size());
    const unsigned status = parser.get().result_int();
    FUZZ_CHECK(sent.interim ? status == 100 : status >= 200 && status <= 599);
    if (const auto length = parser.content_length()) {
      FUZZ_CHECK(sent.body.empty() || sent.body.size() == *length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Replay whole = morvek::http::detail::replay(site(), bytes);
  check_well_formed(whole);
  FUZZ_CHECK(whole.answers() <= strict_request_count(bytes));
  const Replay split = morvek::http::detail::replay(site(), bytes, 7);
  FUZZ_CHECK(split.answers() == whole.answers());
  for (std::size_t i = 0; i < whole.sent.size(); ++i) {
    const std::string_view a = whole.sent[i].head, b = split.sent[i].head;
    FUZZ_CHECK(a.substr(0, a.find("\r\n")) == b.substr(0, b.find("\r\n")));
  }
  return 0;
}
