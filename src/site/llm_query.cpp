// Prompt submission: one generation against the active endpoint, recorded, answered whole.
#include "base/html.hpp"
#include "base/long_text.hpp"
#include "llm/stream.hpp"
#include "site/handlers_llm.hpp"

namespace morvek::site {

void llmQueryHandler(const llm::ActiveEndpoint& endpoint, History& history, http::ResponseWriter& w,
                     const http::Request& r) {
  // The prompt is read where the form holds it; the history takes its one copy.
  const std::string_view prompt = r.form_value("prompt");
  if (prompt.empty()) {
    w.write("<p style='color:red;'>Пустой запрос.</p>");
    return;
  }
  const llm::Endpoint snapshot = endpoint.read();
  llm::OllamaClient client{snapshot.host, snapshot.model};
  std::string answerBuf;
  std::int64_t promptTokens = 0;
  std::int64_t answerTokens = 0;
  const auto callback = [&](std::string_view chunk, const llm::OllamaGenerateResponse* meta) {
    base::append_growing(answerBuf, chunk);
    if (meta) {
      promptTokens = meta->PromptEvalCount;
      answerTokens = meta->EvalCount;
    }
  };
  // A browser that has gone away cuts the generation off, so Ollama stops spending on it.
  const auto end = client.Stream(prompt, callback, r.client_gone.get());
  if (!end) {
    w.write("<p style='color:red;'>Ошибка: " + base::html_escape(end.error().text()) + "</p>");
    return;
  }
  base::release_spare_pages(answerBuf);  // the answer is kept for the whole run
  // Completion time first, then the model active at that moment, not the snapshot's.
  const auto completed = std::chrono::system_clock::now();
  const std::string model = endpoint.model();
  // The answer is written once, straight from the text: a long answer is not copied again.
  std::string out = "<pre style=\"white-space:pre-wrap;\">";  // wrapped: long lines stay inside
  out.reserve(out.size() + answerBuf.size() + answerBuf.size() / 8 + 256);
  base::append_html_escaped(out, answerBuf);
  out += "</pre>";
  // What arrived is kept and shown, but never passed off as the whole answer.
  if (end->ending != llm::StreamEnding::kFinal) {
    const std::string cause = end->cause ? end->cause->text() : std::string();
    out += "<p style='color:red;'>Ошибка: ответ оборван: " + base::html_escape(cause) + "</p>";
  }
  history.append(llmLogEntry{model, std::string(prompt), std::move(answerBuf), completed,
                             promptTokens, answerTokens});
  w.write(std::move(out));
}

}  // namespace morvek::site
