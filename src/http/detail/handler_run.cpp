#include "http/detail/handler_run.hpp"

#include <utility>

#include "http/form.hpp"

namespace morvek::http::detail {

std::optional<ResponseWriter> run_handler(const Handler& handler, Request& request,
                                          std::string body, MemoryBudget::Share& share,
                                          std::size_t rest) {
  try {
    request.form = take_request_form(request.method, request.header("Content-Type"),
                                     request.raw_query, std::move(body));
    share.shrink_to(rest + form_memory(request.form));
    ResponseWriter w;
    handler(w, request);
    return w;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace morvek::http::detail
