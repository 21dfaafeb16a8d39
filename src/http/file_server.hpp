#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "http/handler.hpp"

namespace morvek::http {

// Looks a file up by its name in a read-only tree; none when absent.
using FileLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// Serves a flat file tree at the site root: "/" is index.html, "/index.html"
// redirects to "./", a missing file is 404.
Handler file_server(FileLookup lookup);

}  // namespace morvek::http
