#pragma once

#include "http/handler.hpp"
#include "http_client/client.hpp"
#include "llm/state.hpp"
#include "site/history.hpp"

namespace morvek::site {

// The console section: the fragment for an htmx request, the full page otherwise.
void llmConsoleHandler(const llm::ActiveEndpoint& endpoint, http::ResponseWriter& w,
                       const http::Request& r);
// Writes the console fragment for the model active at the moment of the call.
void renderConsole(const llm::ActiveEndpoint& endpoint, http::ResponseWriter& w);
// Runs one prompt against the active endpoint, records it in history, answers the whole text.
void llmQueryHandler(const llm::ActiveEndpoint& endpoint, History& history, http::ResponseWriter& w,
                     const http::Request& r);
// Every stored prompt of the history, whole or cut off, newest first, written while it is sent.
void llmHistoryHandler(const History& history, http::ResponseWriter& w, const http::Request& r);
// The model picker: connect form, connection error, or the server's model list.
void llmModelsHandler(http::ResponseWriter& w, const http::Request& r);
// Stores the chosen host and model as the active endpoint, then sends the browser to the console.
void llmSelectHandler(llm::ActiveEndpoint& endpoint, http::ResponseWriter& w,
                      const http::Request& r);
// One probe of the active host within the limits: the online or offline badge with the active
// model.
void llmStatusHandler(const llm::ActiveEndpoint& endpoint,
                      const http_client::ClientLimits& probe_limits, http::ResponseWriter& w,
                      const http::Request& r);

}  // namespace morvek::site
