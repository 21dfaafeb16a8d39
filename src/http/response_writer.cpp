/*
 * Keeps the answer's headers as a list of name and value pairs, in which setting a name first
 * drops its earlier entries.
 */
#include "http/response_writer.hpp"

#include "base/ascii.hpp"

namespace morvek::http {

void ResponseWriter::set_header(std::string_view name, std::string_view value) {
  remove_header(name);
  headers_.emplace_back(std::string(name), std::string(value));
}

void ResponseWriter::remove_header(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return base::iequals(h.first, name); });
}

// The view points into the stored value, so changing the headers can invalidate it; has_header
// tells an empty value from an absent one.
std::string_view ResponseWriter::header(std::string_view name) const {
  const std::string* value = find_header(headers_, name);
  return value ? std::string_view(*value) : std::string_view();
}

bool ResponseWriter::has_header(std::string_view name) const {
  return find_header(headers_, name) != nullptr;
}

}  // namespace morvek::http
