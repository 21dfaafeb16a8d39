#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http/handler.hpp"
#include "http_client/client.hpp"

namespace morvek::server {

// One completed exchange.
struct llmLogEntry {
  std::string Model;
  std::string Prompt;
  std::string Answer;
  std::chrono::system_clock::time_point Timestamp;
  std::int64_t PromptTokens = 0;
  std::int64_t AnswerTokens = 0;
};

// The completed exchanges of one site, in the order they completed; shared by its workers.
class History {
 public:
  // Appends one entry.
  void append(llmLogEntry entry);
  // A copy of the entries in stored order, oldest first.
  [[nodiscard]] std::vector<llmLogEntry> copy() const;

 private:
  mutable std::mutex mutex_;  // held only to copy or append
  std::vector<llmLogEntry> llmHistory;
};

// The status probe's time limits: 3 s to connect, 5 s in all.
inline constexpr http_client::ClientLimits kStatusProbeLimits{.connect_ms = 3000, .total_ms = 5000};

// What the console's routes share for the life of the site built with it: its history, and
// the status probe's limits.
struct ConsoleState {
  History history;
  // Fixed before the site serves: the status handler reads it without a lock.
  http_client::ClientLimits status_probe_limits = kStatusProbeLimits;
};

// The console section: the fragment for an htmx request, the full page otherwise.
void llmConsoleHandler(http::ResponseWriter& w, const http::Request& r);
// Writes the console fragment for the model active at the moment of the call.
void renderConsole(http::ResponseWriter& w);
// Runs one prompt against the active endpoint, records it in history, answers the whole text.
void llmQueryHandler(History& history, http::ResponseWriter& w, const http::Request& r);
// Every completed exchange of the history, newest first.
void llmHistoryHandler(const History& history, http::ResponseWriter& w, const http::Request& r);
// The model picker: connect form, connection error, or the server's model list.
void llmModelsHandler(http::ResponseWriter& w, const http::Request& r);
// Stores the chosen host and model as the active endpoint, then sends the browser to the console.
void llmSelectHandler(http::ResponseWriter& w, const http::Request& r);
// One probe of the active host within the limits: the online or offline badge with the active
// model.
void llmStatusHandler(const http_client::ClientLimits& probe_limits, http::ResponseWriter& w,
                      const http::Request& r);

}  // namespace morvek::server
