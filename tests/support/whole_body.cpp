/*
 * Collects an answer's body, calling the pull until it returns false.
 */
#include "support/whole_body.hpp"

namespace morvek::testing {

std::string whole_body(http::ResponseWriter& w) {
  std::string body(w.body());
  if (auto pull = w.take_pull()) {
    while (pull(body)) {
    }
  }
  return body;
}

}  // namespace morvek::testing
