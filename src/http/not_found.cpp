/*
 * Fills in the fixed plain-text 404 answer, with nosniff so browsers keep that type.
 */
#include "http/not_found.hpp"

namespace morvek::http {

void not_found(ResponseWriter& w) {
  w.set_header("Content-Type", "text/plain; charset=utf-8");
  w.set_header("X-Content-Type-Options", "nosniff");
  w.set_status(404);
  w.write("404 page not found\n");
}

}  // namespace morvek::http
