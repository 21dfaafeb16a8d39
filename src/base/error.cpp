#include "base/error.hpp"

namespace morvek::base {

Error Error::wrap(const std::string& message_with_w, Error cause) {
  std::string text = message_with_w;
  if (const auto at = text.find("%w"); at != std::string::npos) {
    text.replace(at, 2, cause.text());
  }
  Error outer(std::move(text));
  outer.cause_ = std::make_shared<const Error>(std::move(cause));
  return outer;
}

}  // namespace morvek::base
