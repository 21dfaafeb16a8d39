#pragma once

#include "http/handler.hpp"

namespace morvek::site {

// The statistics, tasks and notes sections: each a fixed fragment.
void statsHandler(http::ResponseWriter& w, const http::Request& r);
void tasksHandler(http::ResponseWriter& w, const http::Request& r);
void notesHandler(http::ResponseWriter& w, const http::Request& r);

}  // namespace morvek::site
