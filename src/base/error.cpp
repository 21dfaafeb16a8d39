#include "base/error.hpp"

namespace morvek::base {

Error Error::wrap(const std::string& message_with_w, Error cause) {
  std::string text = message_with_w;
  // The last one: the values formatted in before it may hold "%w" themselves.
  if (const auto at = text.rfind("%w"); at != std::string::npos) {
    text.replace(at, 2, cause.text());
  }
  Error outer(std::move(text));
  outer.cause_ = std::make_shared<const Error>(std::move(cause));
  return outer;
}

}  // namespace morvek::base
