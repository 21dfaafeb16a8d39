#include "http/response_message.hpp"

#include <chrono>

#include "http/response_finish.hpp"

namespace morvek::http {

ResponseMessage response_message(const Request& request, ResponseWriter& w, bool keep_alive) {
  finish_response(w, std::chrono::system_clock::now());
  ResponseMessage res;
  res.version(request.version);
  res.result(static_cast<unsigned>(w.status()));
  for (const auto& [name, value] : w.headers()) res.insert(name, value);
  res.keep_alive(keep_alive);
  // 1xx, 204 and 304 answers carry no body and no length of one.
  const int status = w.status();
  if (status / 100 == 1 || status == 204 || status == 304) return res;
  res.body() = std::move(w.body());
  res.prepare_payload();
  return res;
}

}  // namespace morvek::http
