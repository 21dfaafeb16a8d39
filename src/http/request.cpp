#include "http/request.hpp"

#include "base/ascii.hpp"

namespace morvek::http {

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::iequals(key, name)) return &value;
  }
  return nullptr;
}

std::string_view Request::header(std::string_view name) const {
  const std::string* value = find_header(headers, name);
  return value ? std::string_view(*value) : std::string_view();
}

bool Request::has_header(std::string_view name) const {
  return find_header(headers, name) != nullptr;
}

std::string Request::query_value(std::string_view name) const {
  return std::string(parse_urlencoded(raw_query).first(name));
}

}  // namespace morvek::http
