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
#include "http/testing/replay.hpp"
#include "site/routes.hpp"
#include "strict_count.hpp"

namespace {

namespace bhttp = boost::beast::http;
using morvek::http::Pace;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::Route;
using morvek::testing::Replay;

// The site, with the routes that would wait on an Ollama server answered in place instead.
const morvek::http::Dispatch& site() {
  static const auto built =
      morvek::site::build_site(std::make_shared<morvek::site::ConsoleState>());
  static const Route held{[](ResponseWriter& w, const Request&) { w.write("held"); }, Pace::kQuick};
  static const morvek::http::Dispatch dispatch = [](const Request& r) -> const Route& {
    FUZZ_CHECK(built.has_value());
    const Route& route = built->dispatch(r);
    return route.pace == Pace::kQuick ? route : held;
  };
  return dispatch;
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
  const Replay whole = morvek::testing::replay(site(), bytes);
  check_well_formed(whole);
  FUZZ_CHECK(whole.answers() <= morvek::fuzz::strict_request_count(bytes));
  const Replay split = morvek::testing::replay(site(), bytes, 7);
  FUZZ_CHECK(split.answers() == whole.answers());
  for (std::size_t i = 0; i < whole.sent.size(); ++i) {
    const std::string_view a = whole.sent[i].head, b = split.sent[i].head;
    FUZZ_CHECK(a.substr(0, a.find("\r\n")) == b.substr(0, b.find("\r\n")));
  }
  return 0;
}
