#include "site/handlers_llm.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/cancel.hpp"
#include "fake_ollama/fake_ollama.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "llm/state.hpp"
#include "support/gate.hpp"
#include "support/history_entries.hpp"
#include "support/wait.hpp"

namespace {

using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::kPatience;
using morvek::testing::Reply;
using namespace std::chrono_literals;

// A handler called as the server core calls it, with the signal it sets when the
// browser's connection ends; run on a thread of its own, as on a worker.
class ClientGoneTest : public testing::Test {
 protected:
  ClientGoneTest() {
    endpoint_.store(fake_.base_url(), std::string("m"));
    request_.client_gone = client_gone_;
  }

  std::future<std::string> start(morvek::http::Handler handler) {
    return std::async(std::launch::async, [this, handler = std::move(handler)] {
      morvek::http::ResponseWriter w;
      handler(w, request_);
      return std::string(w.body());
    });
  }

  // "Hello" in two pieces, then the final object, held at the gate.
  Reply held_generation() {
    Reply reply;
    reply.content_type = "application/x-ndjson";
    reply.chunks = {Chunk{FakeOllama::piece_line("m", "Hel")},
                    Chunk{FakeOllama::piece_line("m", "lo")},
                    Chunk{FakeOllama::final_line("m", 7, 2), 0ms, gate_}};
    return reply;
  }

  // The query handler as the route table binds it to its site's history.
  morvek::http::Handler query() {
    return [this](morvek::http::ResponseWriter& w, const morvek::http::Request& r) {
      morvek::site::llmQueryHandler(endpoint_, history_, w, r);
    };
  }

  morvek::llm::ActiveEndpoint endpoint_;
  morvek::site::History history_;
  FakeOllama fake_;
  Gate gate_;
  std::shared_ptr<morvek::base::CancelSignal> client_gone_ =
      std::make_shared<morvek::base::CancelSignal>();
  morvek::http::Request request_;
};

TEST_F(ClientGoneTest, QueryOfAGoneBrowserStopsTheGenerationAndKeepsTheTextSoFar) {
  fake_.set_reply("/api/generate", held_generation());
  request_.form.fields = {{"prompt", "hi"}};
  auto answer = start(query());
  ASSERT_TRUE(gate_.wait_reached(1));

  // The pieces went out before the gate, so they are at the client's socket: bytes that
  // have arrived are taken in before the signal ends the transfer.
  client_gone_->cancel();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(fake_.wait_for_abandoned(1, kPatience));
  const auto history = morvek::testing::entries_of(history_);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Model, "m");
  EXPECT_EQ(history[0].Prompt, "hi");
  EXPECT_EQ(history[0].Answer, "Hello");
  EXPECT_EQ(history[0].PromptTokens, 0);
  EXPECT_EQ(history[0].AnswerTokens, 0);
}

TEST_F(ClientGoneTest, QueryOfABrowserThatStaysGetsTheWholeAnswer) {
  fake_.set_reply("/api/generate", held_generation());
  request_.form.fields = {{"prompt", "hi"}};
  auto answer = start(query());
  ASSERT_TRUE(gate_.wait_reached(1));

  gate_.open();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), "<pre style=\"white-space:pre-wrap;\">Hello</pre>");
  const auto history = morvek::testing::entries_of(history_);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Answer, "Hello");
  EXPECT_EQ(history[0].PromptTokens, 7);
  EXPECT_EQ(history[0].AnswerTokens, 2);
}

TEST_F(ClientGoneTest, ModelListOfAGoneBrowserIsAbandoned) {
  Reply reply;
  reply.chunks = {Chunk{R"({"models":[)"}, Chunk{R"({"name":"a"}]})", 0ms, gate_}};
  fake_.set_reply("/api/tags", reply);
  request_.raw_query = "host=" + fake_.base_url();
  auto answer = start(morvek::site::llmModelsHandler);
  ASSERT_TRUE(gate_.wait_reached(1));

  client_gone_->cancel();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(fake_.wait_for_abandoned(1, kPatience));
}

}  // namespace
