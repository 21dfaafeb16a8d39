#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"

namespace morvek::http {

// Buffers one answer: status, headers and body. The server core sends it
// after the handler returns, so a test can call a handler and read it back.
class ResponseWriter {
 public:
  void set_status(int status) { status_ = status; }
  // Replaces every earlier value of the header.
  void set_header(std::string_view name, std::string_view value);
  void remove_header(std::string_view name);
  void write(std::string_view bytes) { body_.append(bytes); }

  int status() const { return status_; }
  const HeaderList& headers() const { return headers_; }
  // The value of the named header, or "" when absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const std::string& body() const { return body_; }
  std::string& body() { return body_; }

 private:
  int status_ = 200;
  HeaderList headers_;
  std::string body_;
};

}  // namespace morvek::http
