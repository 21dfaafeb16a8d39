#include "http/detail/exchange.hpp"

#include <boost/asio/error.hpp>

#include "base/ascii.hpp"
#include "http/form.hpp"
#include "http/sniff.hpp"

namespace morvek::http::detail {

namespace bhttp = boost::beast::http;

void prepare_parser(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
}

std::variant<std::monostate, Refusal> refusal_for_read_error(boost::beast::error_code ec) {
  if (ec == bhttp::error::header_limit) {
    return Refusal{"431 Request Header Fields Too Large", "431 Request Header Fields Too Large"};
  }
  if (ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted ||
      ec == boost::asio::error::bad_descriptor || ec == boost::beast::error::timeout) {
    return std::monostate{};
  }
  return Refusal{"400 Bad Request", "400 Bad Request"};
}

std::variant<Request, Refusal> request_from_head(const RequestParser& parser) {
  const auto& head = parser.get();
  // HTTP/1.1 makes Host mandatory.
  if (head.version() >= 11 && head.find(bhttp::field::host) == head.end()) {
    return Refusal{"400 Bad Request", "400 Bad Request: missing required Host header"};
  }
  auto target = parse_target(head.target());
  if (!target) return Refusal{"400 Bad Request", "400 Bad Request"};
  Request out;
  out.method = std::string(head.method_string());
  out.version = static_cast<int>(head.version());
  out.path = std::move(target->path);
  out.raw_query = std::move(target->raw_query);
  for (const auto& field : head) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

bool expects_continue(const Request& request, const RequestParser& parser) {
  return request.version >= 11 && !parser.is_done() &&
         base::iequals(request.header("Expect"), "100-continue");
}

std::size_t body_keep_limit(std::string_view content_type) {
  const std::string media = media_type(content_type);
  if (media == "application/x-www-form-urlencoded") return kMaxFormBody + 1;
  if (media == "multipart/form-data") return kMaxMultipartBody + 1;
  return 0;
}

std::string refusal_bytes(const Refusal& refusal) {
  std::string reply = "HTTP/1.1 ";
  reply.append(refusal.status_line)
      .append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n")
      .append(refusal.text);
  return reply;
}

void finish_response(ResponseWriter& w, std::chrono::system_clock::time_point now) {
  if (!w.has_header("Content-Type") && !w.body().empty()) {
    w.set_header("Content-Type", sniff_content_type(w.body()));
  }
  w.set_header("Date", http_date(now));
}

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

std::string response_head(const ResponseMessage& message) {
  const unsigned version = message.version();
  const unsigned status = message.result_int();
  const auto reason = message.reason();
  std::string head;
  head.reserve(256);
  head.append("HTTP/");
  head.push_back(static_cast<char>('0' + version / 10));
  head.push_back('.');
  head.push_back(static_cast<char>('0' + version % 10));
  head.push_back(' ');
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

}  // namespace morvek::http::detail
