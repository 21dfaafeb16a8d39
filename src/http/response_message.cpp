/*
 * Turns a handler's buffered answer into a Beast message, and writes such a message's head as
 * text.
 */
#include "http/response_message.hpp"

#include <chrono>

#include "http/response_finish.hpp"

namespace morvek::http {

ResponseMessage response_message(const Request& request, ResponseWriter& w, bool keep_alive) {
  // Runs before the body is moved out below, because sniffing reads it.
  finish_response(w, std::chrono::system_clock::now());
  ResponseMessage res;
  res.version(request.version);
  res.result(static_cast<unsigned>(w.status()));
  // insert keeps repeated names as separate fields, where set would leave only the last.
  for (const auto& [name, value] : w.headers()) res.insert(name, value);
  res.keep_alive(keep_alive);
  // 1xx, 204 and 304 answers carry no body and no length of one.
  const int status = w.status();
  if (status / 100 == 1 || status == 204 || status == 304) return res;
  res.body() = std::move(w.body());
  // Takes Content-Length from the body, so the body has to be in place first.
  res.prepare_payload();
  return res;
}

std::string response_head(const ResponseMessage& message) {
  const unsigned version = message.version();
  const unsigned status = message.result_int();
  const auto reason = message.reason();
  std::string head;
  head.reserve(256);
  head.append("HTTP/");
  // Beast holds the version as major times ten plus minor, so 11 is written as "1.1".
  head.push_back(static_cast<char>('0' + version / 10));
  head.push_back('.');
  head.push_back(static_cast<char>('0' + version % 10));
  head.push_back(' ');
  // Written digit by digit: 404 gives 4, 0 and 4.
  head.push_back(static_cast<char>('0' + status / 100));
  head.push_back(static_cast<char>('0' + status / 10 % 10));
  head.push_back(static_cast<char>('0' + status % 10));
  head.push_back(' ');
  head.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& field : message) {
    head.append(field.name_string().data(), field.name_string().size()).append(": ");
    head.append(field.value().data(), field.value().size()).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

}  // namespace morvek::http
