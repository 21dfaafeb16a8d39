#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace morvek::server {

// One file of the web folder carried inside the program.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// Every file of the embedded web folder, generated at build time.
const std::vector<EmbeddedFile>& web_files();

// The read-only file tree whose root is the embedded web folder.
struct WebTree {
  // The bytes of the named file at the root, or none.
  std::optional<std::string_view> open(std::string_view name) const;
};

// Opens the embedded folder as a tree; none when it is missing or empty.
std::optional<WebTree> WebFS();

}  // namespace morvek::server
