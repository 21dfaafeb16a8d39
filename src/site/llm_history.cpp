// The history's view: every stored prompt of the site, newest first, written while it is sent.
#include <fmt/format.h>

#include "base/html.hpp"
#include "base/local_time.hpp"
#include "http/sniff.hpp"
#include "site/handlers_llm.hpp"

namespace morvek::site {
namespace {

// How much of a prompt or an answer is escaped in one piece: an answer may be tens of
// megabytes, and its escaped form up to six times that.
constexpr std::size_t kTextSlice = 16 * 1024;

// The page over a view of the history, one piece a call: the markup of an entry, or a slice of
// its prompt or answer. Nothing of the page is kept but the piece in hand.
class HistoryPage {
 public:
  explicit HistoryPage(HistoryView view) : view_(std::move(view)), at_(view_.begin()) {}

  // Appends the next piece to out; false once the page is whole.
  bool operator()(std::string& out) {
    switch (stage_) {
      case Stage::kOpen:
        out += "<h2>LLM History</h2>";
        if (view_.empty()) {
          out += "<p>Пока пусто.</p>";
          return false;
        }
        out += "<ul style=\"list-style:none; padding:0;\">";
        stage_ = Stage::kItemHead;
        return true;
      case Stage::kItemHead:
        append_item_head(out, *at_);
        return next(Stage::kPrompt);
      case Stage::kPrompt:
        return slice(out, at_->Prompt, Stage::kBetween);
      case Stage::kBetween:
        out +=
            "</pre><div style=\"margin-top:8px;\"><strong>🤖 Ответ "
            "модели:</strong></div>"
            "<pre style=\"white-space:pre-wrap; background:#f0f7ff; padding:8px; "
            "border-radius:4px;\">";
        return next(Stage::kAnswer);
      case Stage::kAnswer:
        return slice(out, at_->Answer, Stage::kItemTail);
      case Stage::kItemTail:
        append_item_tail(out, *at_);
        ++at_;
        return next(at_ == view_.end() ? Stage::kClose : Stage::kItemHead);
      case Stage::kClose:
        out += "</ul>";
        return false;
    }
    return false;
  }

 private:
  enum class Stage { kOpen, kItemHead, kPrompt, kBetween, kAnswer, kItemTail, kClose };

  bool next(Stage stage) {
    stage_ = stage;
    offset_ = 0;
    return true;
  }

  // The next slice of text escaped; on to `then` after its last.
  bool slice(std::string& out, const std::string& text, Stage then) {
    const std::string_view part = std::string_view(text).substr(offset_, kTextSlice);
    base::append_html_escaped(out, part);
    offset_ += part.size();
    return offset_ < text.size() || next(then);
  }

  static void append_item_head(std::string& out, const llmLogEntry& e) {
    out +=
        "<li style=\"margin-bottom:16px; padding:12px; border:1px solid #ddd; "
        "border-radius:6px;\"><div style=\"color:#666; font-size:13px;\">🕒 ";
    base::append_html_escaped(out, base::format_local_time(e.Timestamp));
    out += "</div><div><strong>Модель:</strong> ";
    base::append_html_escaped(out, e.Model);
    out +=
        "</div><div style=\"margin-top:8px;\"><strong>👤 Запрос:</strong></div>"
        "<pre style=\"white-space:pre-wrap; background:#fafafa; padding:8px; "
        "border-radius:4px;\">";
  }

  static void append_item_tail(std::string& out, const llmLogEntry& e) {
    // Wraps instead of overflowing on absurd counts: the sum is for show only.
    const auto total = static_cast<std::int64_t>(static_cast<std::uint64_t>(e.PromptTokens) +
                                                 static_cast<std::uint64_t>(e.AnswerTokens));
    out += fmt::format(
        "</pre><div style=\"margin-top:8px; color:#555;\">🔢 Токены: prompt={}, answer={}, "
        "total={}</div></li>",
        e.PromptTokens, e.AnswerTokens, total);
  }

  HistoryView view_;
  HistoryView::Iterator at_;
  Stage stage_ = Stage::kOpen;
  std::size_t offset_ = 0;  // how much of the text in hand is written
};

}  // namespace

void llmHistoryHandler(const History& history, http::ResponseWriter& w, const http::Request&) {
  HistoryPage page(history.view());  // the lock is held only to take the view
  // As much of the page as content sniffing reads is written first; a short page whole.
  std::string start;
  bool more = true;
  while (more && start.size() < http::kSniffBytes) more = page(start);
  w.write(std::move(start));
  if (more) w.pull_rest(std::move(page));
}

}  // namespace morvek::site
