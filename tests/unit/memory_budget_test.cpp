#include "http/memory_budget.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using morvek::http::MemoryBudget;
using Share = MemoryBudget::Share;

// Records the grants, in order.
struct Grants {
  std::vector<std::string> order;
  MemoryBudget::Grant to(const std::string& name) {
    return [this, name] { order.push_back(name); };
  }
};

using Order = std::vector<std::string>;

TEST(MemoryBudgetTest, AFairShareIsTakenWhateverTheOthersHold) {
  MemoryBudget budget(10, 4, 1);
  Share full(budget), small(budget);
  ASSERT_TRUE(full.grow_to(10));
  EXPECT_TRUE(small.grow_to(4));
  EXPECT_EQ(budget.usage().held, 14u);
  EXPECT_FALSE(small.grow_to(5));
  EXPECT_EQ(small.bytes(), 4u);
}

// Past their fair shares only one share grows at a time, and those that wait do so in order
// of asking; none is passed while waiting, not even by one that would fit.
TEST(MemoryBudgetTest, OneShareGrowsAtATimeAndTheOthersWaitInOrder) {
  MemoryBudget budget(100, 4, 1);
  Share a(budget), b(budget), c(budget);
  Grants grants;
  ASSERT_TRUE(a.grow_to(10));
  EXPECT_TRUE(a.grows());
  EXPECT_FALSE(b.grow_to(5));  // room enough, but a grows
  b.wait_to(5, grants.to("b"));
  c.wait_to(50, grants.to("c"));
  EXPECT_FALSE(Share(budget).grow_to(5));  // b and c came first
  EXPECT_EQ(budget.usage().waiting, 2u);
  EXPECT_TRUE(grants.order.empty());
  a.settle();
  EXPECT_EQ(grants.order, Order{"b"});
  EXPECT_TRUE(b.grows());
  b.settle();
  EXPECT_EQ(grants.order, (Order{"b", "c"}));
  EXPECT_EQ(budget.usage().held, 65u);
}

// What the grower waits for is held by shares that grow no more: as they give it back, the
// grower is served before anyone who asked after it began to grow.
TEST(MemoryBudgetTest, TheGrowerWaitsFirstForWhatSettledSharesGiveBack) {
  MemoryBudget budget(20, 4, 1);
  Share a(budget), b(budget), c(budget);
  Grants grants;
  ASSERT_TRUE(b.grow_to(8));
  b.settle();
  ASSERT_TRUE(a.grow_to(10));
  c.wait_to(6, grants.to("c"));
  a.wait_to(14, grants.to("a"));  // 22 of 20: waits, ahead of c
  EXPECT_TRUE(grants.order.empty());
  b.shrink_to(0);
  EXPECT_EQ(grants.order, Order{"a"});
  a.settle();
  EXPECT_EQ(grants.order, (Order{"a", "c"}));
  EXPECT_EQ(budget.usage().held, 20u);
}

TEST(MemoryBudgetTest, MoreThanTheWholeBudgetIsCutToIt) {
  MemoryBudget budget(10, 4, 1);
  Share a(budget), b(budget);
  Grants grants;
  ASSERT_TRUE(b.grow_to(3));
  a.wait_to(100, grants.to("a"));
  EXPECT_TRUE(grants.order.empty());
  b.shrink_to(0);
  EXPECT_EQ(grants.order, Order{"a"});
  EXPECT_EQ(a.bytes(), 10u);
  EXPECT_TRUE(a.grow_to(1000));
}

// A share that stops waiting, or goes, lets those behind it through and gives all back.
TEST(MemoryBudgetTest, ACancelledWaitOrADestroyedShareLetsTheNextOneGrow) {
  MemoryBudget budget(10, 4, 1);
  Share a(budget), b(budget);
  Grants grants;
  std::optional<Share> grower(std::in_place, budget);
  ASSERT_TRUE(grower->grow_to(8));
  a.wait_to(6, grants.to("a"));
  b.wait_to(5, grants.to("b"));
  a.cancel_wait();
  EXPECT_EQ(budget.usage().waiting, 1u);
  grower.reset();
  EXPECT_EQ(grants.order, Order{"b"});
  EXPECT_EQ(budget.usage().held, 5u);
  EXPECT_EQ(a.bytes(), 0u);
}

TEST(MemoryBudgetTest, CloseDropsWaitersAndGrantsNothingMore) {
  MemoryBudget budget(10, 4, 1);
  Share a(budget), b(budget);
  Grants grants;
  ASSERT_TRUE(a.grow_to(10));
  b.wait_to(5, grants.to("waiting"));
  budget.close();
  EXPECT_EQ(budget.usage().waiting, 0u);
  b.wait_to(6, grants.to("late"));
  EXPECT_EQ(budget.usage().waiting, 0u);
  a.shrink_to(0);
  a.settle();
  EXPECT_TRUE(grants.order.empty());
  EXPECT_EQ(budget.usage().held, 0u);
}

}  // namespace
