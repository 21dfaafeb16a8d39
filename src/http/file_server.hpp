#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "http/handler.hpp"

namespace morvek::http {

// A file of a read-only tree: its bytes and a digest that names exactly those bytes. They
// live as long as the tree, which outlives the answers: an answer refers to them, uncopied.
struct StaticFile {
  std::string_view bytes;
  std::string_view digest;  // empty when unknown
};

// Looks a file up by its name in a read-only tree; none when absent.
using FileLookup = std::function<std::optional<StaticFile>(std::string_view name)>;

// Serves a flat file tree at the site root: "/" is index.html, "/index.html" redirects to "./",
// a missing file is 404. Every other file with a digest carries it as a strong ETag, may be
// cached for good, and a matching If-None-Match gets 304.
[[nodiscard]] Handler file_server(FileLookup lookup);

}  // namespace morvek::http
