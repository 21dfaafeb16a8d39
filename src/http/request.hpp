#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/form.hpp"

namespace morvek::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the named header (case-insensitive), or none when absent.
const std::string* find_header(const HeaderList& headers, std::string_view name);

// One HTTP request as handlers see it: the body is already read and parsed.
struct Request {
  std::string method;     // the token as sent, any method
  std::string path;       // percent-decoded path
  std::string raw_query;  // after '?', undecoded
  int version = 11;       // 10 or 11
  HeaderList headers;     // in arrival order, names as sent
  FormValues form;        // body fields (POST/PUT/PATCH), then the query's, then multipart

  // The first value of the named header (case-insensitive), or "" when absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first value of the named form field, or "" when absent.
  std::string_view form_value(std::string_view name) const { return form.first(name); }
  // The first value of the named query parameter, or "" when absent.
  std::string query_value(std::string_view name) const;
};

}  // namespace morvek::http
