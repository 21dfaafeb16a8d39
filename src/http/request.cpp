#include "http/request.hpp"

#include <algorithm>
#include <cctype>

namespace morvek::http {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

std::string Request::query_value(std::string_view name) const {
  return std::string(parse_urlencoded(raw_query).first(name));
}

}  // namespace morvek::http
