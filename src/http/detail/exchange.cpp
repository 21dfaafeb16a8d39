#include "http/detail/exchange.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include <boost/asio/error.hpp>

#include "base/ascii.hpp"
#include "http/form.hpp"
#include "http/sniff.hpp"

namespace morvek::http::detail {
namespace {

namespace bhttp = boost::beast::http;

// A parser set up for one request: the head limit, no body limit (bodies are drained).
void prepare_parser(RequestParser& parser) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
}

// The refusal for a head that failed to parse; none when the peer just went away.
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

// The request a parsed head describes, or why it cannot be served.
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

// How much of a body is kept: forms up to their limit and one byte more, to show the limit
// was passed; any other body is read and dropped.
std::size_t body_keep_limit(std::string_view content_type) {
  const std::string media = media_type(content_type);
  if (media == "application/x-www-form-urlencoded") return kMaxFormBody + 1;
  if (media == "multipart/form-data") return kMaxMultipartBody + 1;
  return 0;
}

// GCC, inlining Beast's content_length() here, takes the storage of its empty boost::optional
// for read (a false alarm of -Wmaybe-uninitialized seen only in some builds).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
BodyPlan plan_body(const RequestParser& parser, std::string_view content_type) {
  const std::size_t limit = body_keep_limit(content_type);
  BodyPlan plan{limit, kBodyPiece, 0};
  if (const auto length = parser.content_length()) {
    plan.keep = *length < limit ? static_cast<std::size_t>(*length) : 0;  // past it: no fields
    plan.piece = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyPiece));
  }
  // While read: the kept bytes and two buffers. While parsed: the bytes and their fields.
  const std::size_t parsed = limit == 0 ? 0 : std::min(plan.keep, limit - 1);
  const std::size_t parsing = parsed == 0 ? 0 : parsed + form_memory_bound(parsed);
  plan.reserve = std::max(plan.keep + 2 * plan.piece, parsing);
  return plan;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

Exchange::Exchange() { prepare_parser(parser_.emplace()); }

Exchange::Next Exchange::on_head(boost::beast::error_code ec) {
  if (ec) {
    const auto refusal = refusal_for_read_error(ec);
    const auto* r = std::get_if<Refusal>(&refusal);
    if (r == nullptr) return Next::kClose;
    refuse(*r);
    return Next::kRefuse;
  }
  auto head = request_from_head(*parser_);
  if (const auto* r = std::get_if<Refusal>(&head)) {
    refuse(*r);
    return Next::kRefuse;
  }
  request_ = std::move(std::get<Request>(head));
  keep_alive_ = parser_->get().keep_alive();
  if (parser_->is_done()) return body_done();
  plan_ = plan_body(*parser_, request_.header("Content-Type"));
  return Next::kReadBody;
}

bool Exchange::continue_owed() const {
  return request_.version >= 11 && parser_ && !parser_->is_done() &&
         base::iequals(request_.header("Expect"), "100-continue");
}

void Exchange::start_body() {
  body_.reserve(plan_.keep);  // the whole share at once: growing would hold old and new
  piece_ = std::make_unique<char[]>(plan_.piece);
}

void Exchange::next_piece() {
  parser_->get().body().data = piece_.get();
  parser_->get().body().size = plan_.piece;
}

Exchange::Next Exchange::on_piece(boost::beast::error_code ec) {
  if (ec && ec != bhttp::error::need_buffer) return Next::kClose;
  const std::size_t got = plan_.piece - parser_->get().body().size;
  if (body_.size() < plan_.keep)
    body_.append(piece_.get(), std::min(got, plan_.keep - body_.size()));
  if (!parser_->is_done()) return Next::kReadBody;
  return body_done();
}

Exchange::Next Exchange::body_done() {
  keep_alive_ = keep_alive_ && parser_->get().keep_alive();
  piece_.reset();
  parser_.reset();
  return Next::kHandle;
}

std::size_t Exchange::parse_form() {
  request_.form = take_request_form(request_.method, request_.header("Content-Type"),
                                    request_.raw_query, std::move(body_));
  body_ = std::string();
  return form_memory(request_.form);
}

void Exchange::answer(ResponseWriter& w) {
  request_.form = FormValues{};
  response_.emplace(response_message(request_, w, keep_alive_));
  head_ = response_head(*response_);
}

void Exchange::refuse(const Refusal& refusal) {
  request_.form = FormValues{};
  response_.reset();
  head_ = refusal_bytes(refusal);
  keep_alive_ = false;
}

std::string_view Exchange::body_bytes() const {
  // HEAD is answered by the head alone.
  if (!response_ || request_.method == "HEAD") return {};
  return response_->body();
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
