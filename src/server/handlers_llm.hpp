#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http_client/client.hpp"
#include "http/handler.hpp"

namespace morvek::server {

// The console section: the fragment for an htmx request, the full page otherwise.
void llmConsoleHandler(http::ResponseWriter& w, const http::Request& r);
// Writes the console fragment for the model active at the moment of the call.
void renderConsole(http::ResponseWriter& w);
// Runs one prompt against the active endpoint, records it, answers the whole text.
void llmQueryHandler(http::ResponseWriter& w, const http::Request& r);
// Every completed exchange of this run, newest first.
void llmHistoryHandler(http::ResponseWriter& w, const http::Request& r);
// The model picker: connect form, connection error, or the server's model list.
void llmModelsHandler(http::ResponseWriter& w, const http::Request& r);
// Stores the chosen host and model as the active endpoint, then sends the browser to the console.
void llmSelectHandler(http::ResponseWriter& w, const http::Request& r);
// One probe of the active host: the online or offline badge with the active model.
void llmStatusHandler(http::ResponseWriter& w, const http::Request& r);
// The status probe's time limits: 3 s to connect, 5 s in all.
inline constexpr http_client::ClientLimits kStatusProbeLimits{.connect_ms = 3000, .total_ms = 5000};
// Replaces the status probe's time limits. For tests only: the program keeps kStatusProbeLimits.
void set_status_probe_limits(http_client::ClientLimits limits);

// One completed exchange.
struct llmLogEntry {
  std::string Model;
  std::string Prompt;
  std::string Answer;
  std::chrono::system_clock::time_point Timestamp;
  std::int64_t PromptTokens = 0;
  std::int64_t AnswerTokens = 0;
};

// Appends one entry to the process-wide history.
void append_history(llmLogEntry entry);
// A copy of the history in stored order, oldest first.
[[nodiscard]] std::vector<llmLogEntry> copy_history();
// Empties the history. For test fixtures only: the program never resets.
void reset_history();

}  // namespace morvek::server
