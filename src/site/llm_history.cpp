// The history's view: every completed prompt of the site, newest first.
#include <fmt/format.h>

#include "base/html.hpp"
#include "base/local_time.hpp"
#include "site/handlers_llm.hpp"

namespace morvek::site {
namespace {

// Appends to the caller's string, so the whole list grows in one buffer and is written once.
void append_item(std::string& out, const llmLogEntry& e) {
  out +=
      "<li style=\"margin-bottom:16px; padding:12px; border:1px solid #ddd; border-radius:6px;\">"
      "<div style=\"color:#666; font-size:13px;\">🕒 ";
  base::append_html_escaped(out, base::format_local_time(e.Timestamp));
  out += "</div><div><strong>Модель:</strong> ";
  base::append_html_escaped(out, e.Model);
  out +=
      "</div><div style=\"margin-top:8px;\"><strong>👤 Запрос:</strong></div>"
      "<pre style=\"white-space:pre-wrap; background:#fafafa; padding:8px; border-radius:4px;\">";
  // Prompt and answer are free text: escaping keeps any markup in them from taking effect, and
  // pre-wrap keeps their line breaks.
  base::append_html_escaped(out, e.Prompt);
  out +=
      "</pre><div style=\"margin-top:8px;\"><strong>🤖 Ответ модели:</strong></div>"
      "<pre style=\"white-space:pre-wrap; background:#f0f7ff; padding:8px; border-radius:4px;\">";
  base::append_html_escaped(out, e.Answer);
  // Wraps instead of overflowing on absurd counts: the sum is for show only.
  const auto total = static_cast<std::int64_t>(static_cast<std::uint64_t>(e.PromptTokens) +
                                               static_cast<std::uint64_t>(e.AnswerTokens));
  // For 12 prompt and 30 answer tokens this reads prompt=12, answer=30, total=42. The sum is taken
  // unsigned because signed overflow is undefined behaviour.
  out += fmt::format(
      "</pre><div style=\"margin-top:8px; color:#555;\">🔢 Токены: prompt={}, answer={}, "
      "total={}</div></li>",
      e.PromptTokens, e.AnswerTokens, total);
}

}  // namespace

void llmHistoryHandler(const History& history, http::ResponseWriter& w, const http::Request&) {
  // An entry added while this page is being built appears only on the next request; in return,
  // slow rendering never holds up append().
  const std::vector<llmLogEntry> entries = history.copy();  // lock held only for the copy
  std::string out = "<h2>LLM History</h2>";
  if (entries.empty()) {
    out += "<p>Пока пусто.</p>";
  } else {
    out += "<ul style=\"list-style:none; padding:0;\">";
    // Entries lie in the order they were appended, so the walk goes backwards: A, B, C is shown as
    // C, B, A.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) append_item(out, *it);
    out += "</ul>";
  }
  w.write(out);
}

}  // namespace morvek::site
