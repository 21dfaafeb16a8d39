// Raw bytes of a connection read by the request parser alone, as the exchange feeds it:
// the bytes not yet taken, with more appended as they arrive. Properties: no crash; the same
// events, a refusal's cause included, however the bytes are split into reads; every refusal
// one of the parser's statuses; and never more heads than requests a strict reading of the
// bytes holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "http/detail/request_parser.hpp"
#include "strict_count.hpp"

namespace {

using morvek::http::detail::ParseEvent;
using morvek::http::detail::RequestParser;

struct Trace {
  std::vector<std::string> events;  // a request's body is one event, however it arrived
  std::size_t heads = 0;
};

void record(Trace& trace, RequestParser& parser, const ParseEvent& event) {
  using Kind = ParseEvent::Kind;
  if (event.kind == Kind::kHead) {
    const auto& head = parser.head();
    ++trace.heads;
    trace.events.push_back("head " + head.method + " " + head.path + "?" + head.raw_query + " " +
                           head.authority.text() + " " + std::to_string(head.version) + " " +
                           std::to_string(head.fields.size()));
    trace.events.emplace_back();  // the body
  } else if (event.kind == Kind::kBody) {
    FUZZ_CHECK(!event.body.empty() && event.body.size() <= event.taken);
    trace.events.back().append(event.body);
  } else if (event.kind == Kind::kEnd) {
    trace.events.emplace_back("end");
    parser.reset();
  } else if (event.kind == Kind::kRefused) {
    static constexpr int kStatuses[] = {400, 414, 431, 501, 505};
    const int status = morvek::http::detail::refusal_status(event.refusal);
    FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), status) !=
               std::end(kStatuses));
    trace.events.push_back("refused " + std::to_string(static_cast<int>(event.refusal)));
  }
}

// The events of the bytes fed in reads of at most `read` bytes.
Trace trace_of(std::string_view bytes, std::size_t read) {
  Trace trace;
  RequestParser parser;
  std::string pending;
  for (;;) {
    const ParseEvent event = parser.next(pending);
    FUZZ_CHECK(event.taken <= pending.size());
    record(trace, parser, event);  // before the bytes go: a piece of body is a view of them
    pending.erase(0, event.taken);
    if (event.kind == ParseEvent::Kind::kRefused) return trace;
    if (event.kind != ParseEvent::Kind::kMore) continue;
    if (bytes.empty()) return trace;
    const std::size_t n = std::min(read, bytes.size());
    pending.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Trace whole = trace_of(bytes, bytes.size() + 1);
  FUZZ_CHECK(whole.heads <= morvek::fuzz::strict_request_count(bytes));
  for (const std::size_t read : {std::size_t{1}, std::size_t{7}}) {
    FUZZ_CHECK(trace_of(bytes, read).events == whole.events);
  }
  return 0;
}
