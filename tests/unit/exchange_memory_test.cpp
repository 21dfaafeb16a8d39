// What a connection's requests hold of the memory budget, as the exchange takes and gives it.
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/detail/exchange.hpp"
#include "http/memory_budget.hpp"
#include "http/testing/test_clock.hpp"

namespace {

using morvek::http::kFairShare;
using morvek::http::MemoryBudget;
using morvek::http::Pace;
using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::Route;
using morvek::http::detail::Exchange;
using morvek::http::detail::ReadInto;
using morvek::http::detail::Reserve;
using morvek::http::detail::Send;
using morvek::http::detail::Step;
using morvek::http::detail::TimeLimits;
using morvek::testing::TestClock;

// Answers with the length of the field "f", or the method for a request without one.
const Route kRoute{[](ResponseWriter& w, const Request& r) {
                     const std::string_view f = r.form_value("f");
                     w.write(f.empty() ? r.method : std::to_string(f.size()));
                   },
                   Pace::kQuick};
const morvek::http::Dispatch kDispatch = [](const Request&) -> const Route& { return kRoute; };

std::string post_head(std::size_t length, std::string_view more = "") {
  return fmt::format(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "{}Content-Length: {}\r\n\r\n",
      more, length);
}

// An exchange of its own budget and clock, fed as a client would: as much as it asks for.
struct Connection {
  explicit Connection(MemoryBudget& budget) : exchange(kDispatch, limits, clock, budget) {}

  // Sends bytes, fed while the exchange reads; the step it stops at. What it did not read yet
  // is fed by the next call.
  Step feed(std::string_view bytes = "") {
    unread.append(bytes);
    std::size_t taken = 0;
    while (taken < unread.size()) {
      const auto* read = std::get_if<ReadInto>(&step);
      if (read == nullptr) break;
      const std::size_t n = std::min(read->buffer.size(), unread.size() - taken);
      std::memcpy(read->buffer.data(), unread.data() + taken, n);
      taken += n;
      step = exchange.read(n);
    }
    unread.erase(0, taken);
    // A large form is read on a worker: here, in place.
    if (auto* run = std::get_if<morvek::http::detail::RunOnWorker>(&step)) {
      step = exchange.done(run->work());
    }
    return step;
  }
  [[nodiscard]] std::string answer_body() const {
    const auto* send = std::get_if<Send>(&step);
    return send == nullptr ? "no answer" : std::string(send->body);
  }

  TimeLimits limits;
  TestClock clock;
  Exchange exchange;
  Step step = exchange.start();
  std::string unread;
};

TEST(ExchangeMemoryTest, ABodyIsCountedAsItArrivesNotAsItsHeadDeclares) {
  MemoryBudget budget(64u << 20);
  Connection c(budget);
  c.feed(post_head(10'000'000));
  EXPECT_LT(budget.usage().held, 256u << 10) << "taken for what the head declares";
  c.feed("f=" + std::string(1u << 20, 'v'));
  EXPECT_GE(budget.usage().held, 1u << 20);
  // The body's storage doubles as it fills, beside a buffer of the socket.
  EXPECT_LE(budget.usage().held, (2u << 20) + (256u << 10));
}

TEST(ExchangeMemoryTest, AHeadIsCountedWhileItArrives) {
  MemoryBudget budget(64u << 20);
  Connection c(budget);
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < 90; ++i) head += fmt::format("X-{}: {}\r\n", i, std::string(10'000, 'v'));
  ASSERT_TRUE(std::holds_alternative<ReadInto>(c.feed(head)));
  EXPECT_GE(budget.usage().held, 900'000u);
  c.feed("\r\n");
  EXPECT_EQ(c.answer_body(), "GET");
  ASSERT_TRUE(std::holds_alternative<ReadInto>(c.step = c.exchange.sent()));
  EXPECT_LE(budget.usage().held, kFairShare) << "an idle connection kept a large head's memory";
}

// Past its fair share a body waits, unread, while another grows; it goes on once that one is
// done growing, and is answered whole.
TEST(ExchangeMemoryTest, ABodyPastItsFairShareWaitsWhileAnotherGrows) {
  MemoryBudget budget(8u << 20);
  MemoryBudget::Share other(budget);
  ASSERT_TRUE(other.grow_to(100'000));
  Connection c(budget);
  const std::string body = "f=" + std::string(100'000, 'v');
  const Step waits = c.feed(post_head(body.size()) + body);
  const auto* reserve = std::get_if<Reserve>(&waits);
  ASSERT_NE(reserve, nullptr) << "read past its fair share while another grew";
  bool granted = false;
  reserve->share->wait_to(reserve->bytes, [&] { granted = true; });
  EXPECT_FALSE(granted);
  // Meanwhile a request within its fair share goes through.
  Connection small(budget);
  small.feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(small.answer_body(), "GET");
  other.settle();
  ASSERT_TRUE(granted);
  c.step = c.exchange.granted();
  c.feed();
  EXPECT_EQ(c.answer_body(), "100000");
}

// A request that holds more than its fair share must keep its bytes coming: a byte now and
// then does not hold the memory from the others. One within it may take its time.
TEST(ExchangeMemoryTest, ABodyPastItsFairShareMustKeepComing) {
  MemoryBudget budget(64u << 20);
  Connection small(budget);
  std::optional<Connection> crawling(std::in_place, budget);
  Connection& large = *crawling;
  // A body that drips stays within its fair share, and has the time of any body.
  small.feed(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Transfer-Encoding: chunked\r\n\r\n1000\r\n");
  for (int i = 0; i < 100; ++i) small.feed("v");
  EXPECT_EQ(small.exchange.deadline(), small.clock.now() + small.limits.body);
  EXPECT_LE(budget.usage().held, kFairShare);
  large.feed(post_head(1'000'000) + "f=" + std::string(100'000, 'v'));
  const auto first = large.clock.now() + large.limits.crawl;
  EXPECT_EQ(large.exchange.deadline(), first);
  large.clock.advance(large.limits.crawl / 2);
  large.feed("v");
  EXPECT_EQ(large.exchange.deadline(), first) << "a byte bought more time";
  large.feed(std::string(morvek::http::detail::kCrawlBytes, 'v'));
  EXPECT_EQ(large.exchange.deadline(), large.clock.now() + large.limits.crawl);
  large.clock.advance(large.limits.crawl);
  EXPECT_TRUE(large.exchange.close_if_expired());
  crawling.reset();  // as its connection ends
  EXPECT_LE(budget.usage().held, kFairShare) << "only the small body's share is left";
}

}  // namespace
