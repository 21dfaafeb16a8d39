// The worker pool's threads, as the programs start them: the machine's own.
#include "http/detail/thread_start.hpp"

namespace morvek::http::detail {

std::thread start_thread(std::function<void()> body) {
  return start_thread_or_none(std::move(body));
}

}  // namespace morvek::http::detail
