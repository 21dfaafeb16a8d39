#include "site/history.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/html.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "site/handlers_llm.hpp"
#include "support/whole_body.hpp"

namespace {

using morvek::site::History;
using morvek::site::llmLogEntry;

llmLogEntry entry(std::string prompt, std::string answer = "a") {
  return {"m", std::move(prompt), std::move(answer), std::chrono::system_clock::time_point{}, 1, 2};
}

std::vector<std::string> prompts(const morvek::site::HistoryView& view) {
  std::vector<std::string> out;
  for (const llmLogEntry& e : view) out.push_back(e.Prompt);
  return out;
}

TEST(HistoryTest, AViewIsTheHistoryAsItWasWhenTakenNewestFirst) {
  History history;
  history.append(entry("one"));
  history.append(entry("two"));
  const auto view = history.view();
  history.append(entry("three"));
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(prompts(view), (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(prompts(history.view()), (std::vector<std::string>{"three", "two", "one"}));
}

// A history far longer than the stack is deep is let go of, by itself and by the last view.
TEST(HistoryTest, ALongHistoryIsFreedWithoutRecursion) {
  auto history = std::make_unique<History>();
  for (int i = 0; i < 300'000; ++i) history->append(entry({}, {}));
  auto view = history->view();
  history.reset();
  EXPECT_EQ(view.size(), 300'000u);
  view = morvek::site::HistoryView();
  History other;
  for (int i = 0; i < 300'000; ++i) other.append(entry({}, {}));
}

// The page is written a piece at a time, long texts in slices; joined, it is the page the
// history was always answered with: every text whole and escaped where it stands.
TEST(HistoryTest, ThePageOfLongEntriesIsTheirTextsEscapedWhole) {
  History history;
  std::string answer;
  for (int i = 0; i < 20'000; ++i) answer += "<&>\"' ответ ";
  history.append(entry(std::string(50'000, 'p'), answer));
  history.append(entry("short"));
  morvek::http::ResponseWriter w;
  morvek::site::llmHistoryHandler(history, w, morvek::http::Request{});
  EXPECT_TRUE(w.pulls());
  EXPECT_GE(w.body().size(), 512u);  // what content sniffing reads
  const std::string page = morvek::testing::whole_body(w);
  const auto newest = page.find(">short</pre>");
  const auto long_answer = page.find(">" + morvek::base::html_escape(answer) + "</pre>");
  EXPECT_NE(page.find(">" + std::string(50'000, 'p') + "</pre>"), std::string::npos);
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(long_answer, std::string::npos);
  EXPECT_LT(newest, long_answer);
  EXPECT_TRUE(page.starts_with("<h2>LLM History</h2><ul"));
  EXPECT_TRUE(page.ends_with("</li></ul>"));
}

}  // namespace
