/*
 * Runs the HTTP client's perform() with a cancel signal against a fake server in the same process.
 * A test scripts a reply, starts the GET on a thread of its own, waits until the exchange has
 * reached a known point, and only then cancels or opens the gate and reads the Outcome from the
 * future. The gate holds back the rest of a body, so what has arrived at the moment of cancelling
 * is fixed and not a matter of timing.
 */
#include "http_client/client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/cancel.hpp"
#include "fake_ollama/fake_ollama.hpp"
#include "support/gate.hpp"
#include "support/wait.hpp"

namespace {

using morvek::base::CancelSignal;
using morvek::http_client::ClientRequest;
using morvek::http_client::ClientResult;
using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::kPatience;
using morvek::testing::Reply;
using morvek::testing::Watched;
using namespace std::chrono_literals;

struct Outcome {
  std::string body;
  // Begins as an error, so an Outcome that perform() never filled cannot pass for an answer.
  morvek::base::Result<ClientResult> result = tl::unexpected(morvek::base::Error("not run"));
};

class ClientCancelTest : public testing::Test {
 protected:
  // Starts one GET on a thread of its own, watching the signal.
  std::future<Outcome> start_get(const std::string& url, const CancelSignal& cancel) {
    // The thread uses the fixture and the signal by reference, so both must outlive it. The future
    // of std::async waits for the thread when destroyed, so a future local to a test ends before
    // the fixture does.
    return std::async(std::launch::async, [this, url, &cancel] {
      Outcome out;
      ClientRequest request;
      request.url = url;
      out.result = morvek::http_client::perform(
          request, nullptr,
          [&](std::string_view piece) {
            out.body.append(piece);
            // Counted only after the append, so once wait_received(n) returns true those bytes are
            // already in out.body.
            received_.change([&](std::size_t& n) { n += piece.size(); });
            return true;
          },
          &cancel);
      return out;
    });
  }

  // Waits until the client has taken in n bytes of body.
  [[nodiscard]] bool wait_received(std::size_t n) {
    return received_.wait([n](std::size_t got) { return got >= n; });
  }

  FakeOllama fake_;
  Gate gate_;
  CancelSignal cancel_;
  Watched<std::size_t> received_;
};

TEST_F(ClientCancelTest, CancelMidBodyClosesTheConnectionAndKeepsWhatArrived) {
  Reply reply;
  reply.chunks = {Chunk{"first"}, Chunk{"rest", 0ms, gate_}};
  fake_.set_reply("/slow", reply);
  auto running = start_get(fake_.base_url() + "/slow", cancel_);
  ASSERT_TRUE(gate_.wait_reached(1));
  // The gate shows only that the fake has come to its second chunk. Waiting for 5 bytes, the
  // length of "first", shows that the client has taken in the first one; a cancel before that
  // could leave the body empty.
  ASSERT_TRUE(wait_received(5));

  cancel_.cancel();
  // Returns although the fake still holds the rest of the body at its gate.
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  const Outcome out = running.get();
  ASSERT_TRUE(out.result) << out.result.error().text();
  // A cancel after the head still gives a result and not an error: the head and the body so far
  // are kept, and body_error tells of the cut.
  EXPECT_TRUE(out.result->cancelled);
  EXPECT_EQ(out.result->head.status, 200);
  EXPECT_EQ(out.body, "first");
  ASSERT_TRUE(out.result->body_error);
  EXPECT_EQ(out.result->body_error->text(), "GET " + fake_.base_url() + "/slow: cancelled");
  // The server sees the connection end, which is how a generation is stopped.
  EXPECT_TRUE(fake_.wait_for_abandoned(1, kPatience));

  // The client is as good as before for the next request.
  CancelSignal stays;
  // cancel_ has been fired by now, so this request watches another signal, declared before the
  // future so that it outlives the thread.
  auto next = start_get(fake_.base_url() + "/api/tags", stays);
  ASSERT_EQ(next.wait_for(kPatience), std::future_status::ready);
  const Outcome listed = next.get();
  ASSERT_TRUE(listed.result) << listed.result.error().text();
  EXPECT_FALSE(listed.result->cancelled);
  EXPECT_EQ(listed.body, FakeOllama::tags_body({"llama3:8b", "mistral:7b"}));
}

TEST_F(ClientCancelTest, CancelBeforeTheHeadIsACancelNotAnError) {
  fake_.set_reply("/silent", Reply{.never_answer = true});
  auto running = start_get(fake_.base_url() + "/silent", cancel_);
  // No head will come and there is no gate to wait at, so the request's arrival at the fake is the
  // sign that the transfer is under way.
  ASSERT_TRUE(fake_.wait_for_requests(1, kPatience));

  cancel_.cancel();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  const Outcome out = running.get();
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_TRUE(out.result->cancelled);
  // Status 0 means that no head had arrived, unlike the 200 of a cancel in mid-body.
  EXPECT_EQ(out.result->head.status, 0);
  EXPECT_EQ(out.body, "");
}

TEST_F(ClientCancelTest, AWatchedTransferThatIsNotCancelledArrivesWhole) {
  Reply reply;
  reply.chunks = {Chunk{"first"}, Chunk{" rest", 0ms, gate_}};
  fake_.set_reply("/slow", reply);
  auto running = start_get(fake_.base_url() + "/slow", cancel_);
  ASSERT_TRUE(gate_.wait_reached(1));

  // The signal is watched but not fired: watching alone must neither cut the body nor set
  // cancelled.
  gate_.open();
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  const Outcome out = running.get();
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_FALSE(out.result->cancelled);
  EXPECT_FALSE(out.result->body_error);
  EXPECT_EQ(out.body, "first rest");
}

}  // namespace
