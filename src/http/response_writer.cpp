#include "http/response_writer.hpp"

#include <algorithm>

namespace morvek::http {

void ResponseWriter::set_header(std::string_view name, std::string_view value) {
  remove_header(name);
  headers_.emplace_back(std::string(name), std::string(value));
}

void ResponseWriter::remove_header(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return iequals(h.first, name); });
}

std::string_view ResponseWriter::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool ResponseWriter::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace morvek::http
