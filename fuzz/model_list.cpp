// The model list reader: any body, whole or cut where the input says, gives
// the same names or the same error; a list written by a JSON library from
// random names reads back as those names.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/utf8.hpp"
#include "check.hpp"
#include "llm/detail/model_list.hpp"
#include "pieces.hpp"

namespace {

// The names, or the error text.
struct Outcome {
  std::vector<std::string> names;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome read_names(std::string_view body, const std::vector<std::size_t>& cuts) {
  morvek::llm::detail::FirstValueReader reader;
  // Once the reader needs no more bytes the rest of the body is not read.
  morvek::fuzz::feed_pieces(body, cuts, [&](std::string_view p) { return !reader.feed(p); });
  auto names = morvek::llm::detail::read_model_names(reader);
  if (!names) return {{}, names.error().text()};
  return {std::move(*names), {}};
}

void check_written_list(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  boost::json::array models;
  std::vector<std::string> want;
  while (provider.remaining_bytes() > 0 && want.size() < 64) {
    const std::string name = provider.ConsumeRandomLengthString(64);
    models.push_back(boost::json::object{{"name", name}, {"size", want.size()}});
    want.push_back(morvek::base::replace_invalid_utf8(name));
  }
  const std::string body =
      boost::json::serialize(boost::json::object{{"models", std::move(models)}}) + "\n";
  const Outcome whole = read_names(body, {});
  FUZZ_CHECK(whole.error.empty() && whole.names == want);
  FUZZ_CHECK(read_names(body, morvek::fuzz::small_pieces(body)) == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const morvek::fuzz::CutInput input = morvek::fuzz::read_cut_input(data, size);
  const Outcome whole = read_names(input.body, {});
  FUZZ_CHECK(whole.error.empty() || whole.names.empty());
  for (const std::string& name : whole.names) FUZZ_CHECK(morvek::base::is_valid_utf8(name));
  FUZZ_CHECK(read_names(input.body, input.cuts) == whole);
  FUZZ_CHECK(read_names(input.body, morvek::fuzz::small_pieces(input.body)) == whole);
  check_written_list(data, size);
  return 0;
}
