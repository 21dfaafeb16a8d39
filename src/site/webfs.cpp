/*
 * Finds embedded files by exact name with a linear scan, and yields no tree when the generated
 * list is empty.
 */
#include "site/webfs.hpp"

namespace morvek::site {

std::optional<EmbeddedFile> WebTree::open(std::string_view name) const {
  for (const auto& file : web_files()) {
    if (file.name == name) return file;
  }
  return std::nullopt;
}

std::optional<WebTree> WebFS() {
  if (web_files().empty()) return std::nullopt;
  return WebTree{};
}

}  // namespace morvek::site
