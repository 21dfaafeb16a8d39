// The error-body reader: any body, whole or cut where the input says, gives
// the same error text, which always starts with the status; a body written by
// a JSON library with a random message carries that message.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/utf8.hpp"
#include "check.hpp"
#include "llm/detail/answer_error.hpp"
#include "pieces.hpp"

namespace {

constexpr std::string_view kStatus = "500 Internal Server Error";
// Ends with the text of kStatus, so the two constants must change together.
constexpr std::string_view kPrefix = "Ollama вернула статус 500 Internal Server Error";

// Builds a fresh reader on each call, so nothing carries over between the runs being compared; an
// empty cut list stands for the uncut body.
std::string error_text(std::string_view body, const std::vector<std::size_t>& cuts) {
  morvek::llm::detail::FirstValueReader reader;
  morvek::fuzz::feed_pieces(body, cuts, [&](std::string_view p) { return !reader.feed(p); });
  return morvek::llm::detail::answer_error(kStatus, reader).text();
}

void check_written_body(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string message = provider.ConsumeRandomLengthString(256);
  boost::json::object object{{"error", message}};
  // Half the inputs put a second member after the error, so the message is not always the last
  // thing in the object.
  if (provider.ConsumeBool()) object["done"] = false;
  const std::string body = boost::json::serialize(object);
  // The random message may hold bytes that are not UTF-8, so the expected text has them replaced.
  // An empty message leaves the bare prefix, while "abc" gives the prefix followed by ": abc".
  const std::string want =
      message.empty() ? std::string(kPrefix)
                      : std::string(kPrefix) + ": " + morvek::base::replace_invalid_utf8(message);
  FUZZ_CHECK(error_text(body, {}) == want);
  FUZZ_CHECK(error_text(body, morvek::fuzz::small_pieces(body)) == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvek::fuzz::CutInput input = morvek::fuzz::read_cut_input(data, size);
  const std::string whole = error_text(input.body, {});
  FUZZ_CHECK(whole.starts_with(kPrefix) && morvek::base::is_valid_utf8(whole));
  // The check above has aborted unless the prefix is there, so this substr cannot start past the
  // end.
  FUZZ_CHECK(whole.size() == kPrefix.size() || whole.substr(kPrefix.size()).starts_with(": "));
  FUZZ_CHECK(error_text(input.body, input.cuts) == whole);
  FUZZ_CHECK(error_text(input.body, morvek::fuzz::small_pieces(input.body)) == whole);
  check_written_body(data, size);
  return 0;
}
