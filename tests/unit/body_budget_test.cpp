/*
 * Checks how BodyBudget shares a fixed number of bytes and queues requests that do not fit. Grants
 * supplies the callbacks: each notes its name and stores the reservation, so a test gives bytes
 * back by shrinking, resetting or clearing what is held, then reads the order and usage().
 */
#include "http/body_budget.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using morvek::http::BodyBudget;

// Records the reservations granted, in order, and keeps them until the test gives them back.
struct Grants {
  std::vector<std::string> order;
  std::deque<std::optional<BodyBudget::Reservation>> held;  // grown while one shrinks

  // The callback keeps a pointer to this object, which must stay in place while requests wait.
  BodyBudget::Grant to(const std::string& name) {
    return [this, name](BodyBudget::Reservation r) {
      order.push_back(name);
      held.emplace_back(std::move(r));
    };
  }
};

TEST(BodyBudgetTest, GrantsInOrderOfAskingAsRoomIsGivenBack) {
  // Declared before grants, so reservations still held at the end are destroyed while the budget
  // exists.
  BodyBudget budget(10);
  Grants grants;
  budget.reserve(6, grants.to("a"));
  budget.reserve(6, grants.to("b"));
  budget.reserve(1, grants.to("c"));  // fits, but must not pass b
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(budget.usage().waiting, 2u);

  grants.held[0]->shrink_to(4);  // 4 + 6 fit: b, then c (11) waits
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(budget.usage().held, 10u);
  grants.held[0]->reset();  // 6 + 1
  EXPECT_EQ(grants.order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(budget.usage().held, 7u);

  grants.held.clear();
  EXPECT_EQ(budget.usage().held, 0u);
}

TEST(BodyBudgetTest, CutsAShareLargerThanTheBudgetToTheWholeBudget) {
  BodyBudget budget(10);
  Grants grants;
  budget.reserve(3, grants.to("small"));
  // Cut from 100 to 10, it still has to wait: 3 + 10 exceeds 10.
  budget.reserve(100, grants.to("huge"));
  EXPECT_EQ(grants.order.size(), 1u);
  grants.held[0].reset();
  ASSERT_EQ(grants.order.size(), 2u);
  EXPECT_EQ(grants.held[1]->bytes(), 10u);
}

TEST(BodyBudgetTest, CloseDropsWaitersAndGrantsNothingMore) {
  BodyBudget budget(10);
  Grants grants;
  budget.reserve(10, grants.to("held"));
  budget.reserve(5, grants.to("waiting"));
  budget.close();
  EXPECT_EQ(budget.usage().waiting, 0u);
  // The room given back after close() wakes nobody, and "late" is not granted although the budget
  // is empty.
  grants.held.clear();
  budget.reserve(1, grants.to("late"));
  EXPECT_EQ(grants.order, (std::vector<std::string>{"held"}));
  EXPECT_EQ(budget.usage().held, 0u);
}

}  // namespace
