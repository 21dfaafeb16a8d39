#include "http/detail/body_plan.hpp"

#include <algorithm>

#include "http/form.hpp"

namespace morvek::http::detail {
namespace {

// How much of a body is kept: a form the handler run reads, up to its limit and one byte more
// to show the limit was passed; any other body is read and dropped.
std::size_t keep_limit(const RequestHead& head) {
  const std::string* type = find_header(head.fields, "Content-Type");
  switch (body_form(head.method, type != nullptr ? *type : std::string())) {
    case BodyForm::kUrlencoded:
      return kMaxFormBody + 1;
    case BodyForm::kMultipart:
      return kMaxMultipartBody + 1;
    case BodyForm::kNone:
      break;
  }
  return 0;
}

}  // namespace

BodyPlan plan_body(const RequestHead& head) {
  const std::size_t limit = keep_limit(head);
  BodyPlan plan{limit, kBodyPiece};
  if (head.framing == Framing::kLength) {
    plan.keep =
        head.length < limit ? static_cast<std::size_t>(head.length) : 0;  // past it: no fields
    plan.buffer = static_cast<std::size_t>(std::min<std::uint64_t>(head.length, kBodyPiece));
  }
  return plan;
}

}  // namespace morvek::http::detail
