// Where the fake sends a request whose path holds a doubled slash, as the real router does.
#include "fake_ollama/slash_redirect.hpp"

namespace morvek::testing::detail {

std::optional<std::string> collapsed_slashes(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.find("//") == std::string_view::npos) return std::nullopt;
  std::string clean;
  for (const char c : path) {
    if (c != '/' || clean.empty() || clean.back() != '/') clean += c;
  }
  clean += target.substr(path.size());
  return clean;
}

}  // namespace morvek::testing::detail
