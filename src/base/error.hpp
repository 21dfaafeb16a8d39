#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace morvek::base {

// A failure as a value: what this layer was doing, and the error it wraps.
class Error {
 public:
  explicit Error(std::string message) : text_(std::move(message)) {}
  // Outer message with the cause's text in place of its "%w"; the cause stays
  // reachable for inspection.
  [[nodiscard]] static Error wrap(const std::string& message_with_w, Error cause);
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = tl::expected<T, Error>;

}  // namespace morvek::base
