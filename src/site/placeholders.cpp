/*
 * Answers three sections with constant fragments, using neither the request nor shared state,
 * which is why their routes can be quick.
 */
#include "site/placeholders.hpp"

namespace morvek::site {

void statsHandler(http::ResponseWriter& w, const http::Request&) {
  w.write("<h2>Статистика</h2><p>Пока пусто.</p>");
}

void tasksHandler(http::ResponseWriter& w, const http::Request&) {
  w.write("<h2>Задачи</h2><p>Пока пусто.</p>");
}

void notesHandler(http::ResponseWriter& w, const http::Request&) {
  w.write("<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>");
}

}  // namespace morvek::site
