#include "http/detail/body_plan.hpp"

#include <algorithm>

#include "http/form.hpp"

namespace morvek::http::detail {
namespace {

// How much of a body is kept: forms up to their limit and one byte more, to show the limit
// was passed; any other body is read and dropped.
std::size_t keep_limit(const HeaderList& fields) {
  const std::string* type = find_header(fields, "Content-Type");
  const std::string media = type != nullptr ? media_type(*type) : std::string();
  if (media == "application/x-www-form-urlencoded") return kMaxFormBody + 1;
  if (media == "multipart/form-data") return kMaxMultipartBody + 1;
  return 0;
}

}  // namespace

BodyPlan plan_body(const RequestHead& head) {
  const std::size_t limit = keep_limit(head.fields);
  BodyPlan plan{limit, kBodyPiece};
  if (head.framing == Framing::kLength) {
    plan.keep =
        head.length < limit ? static_cast<std::size_t>(head.length) : 0;  // past it: no fields
    plan.buffer = static_cast<std::size_t>(std::min<std::uint64_t>(head.length, kBodyPiece));
  }
  return plan;
}

}  // namespace morvek::http::detail
