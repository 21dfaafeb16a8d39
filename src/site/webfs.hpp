#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace morvek::site {

// One file of the web folder carried inside the program.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
  std::string_view sha384;  // digest of bytes, lower-case hex, made at build time
};

// Every file of the embedded web folder, generated at build time.
[[nodiscard]] const std::vector<EmbeddedFile>& web_files();

// The read-only file tree whose root is the embedded web folder.
struct WebTree {
  // The named file at the root, or none.
  [[nodiscard]] std::optional<EmbeddedFile> open(std::string_view name) const;
};

// Opens the embedded folder as a tree; none when it is missing or empty.
[[nodiscard]] std::optional<WebTree> WebFS();

}  // namespace morvek::site
