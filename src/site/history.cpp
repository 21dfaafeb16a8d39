#include "site/history.hpp"

namespace morvek::site {
namespace {

// Lets go of a chain of entries: each one this holder alone keeps is freed before the next,
// so that a history of any length is not freed by one recursion per entry.
void release(std::shared_ptr<const HistoryNode>& newest) {
  std::shared_ptr<const HistoryNode> node = std::move(newest);
  while (node && node.use_count() == 1) {
    std::shared_ptr<const HistoryNode> older = node->older;
    node = std::move(older);
  }
}

}  // namespace

HistoryView& HistoryView::operator=(HistoryView other) noexcept {
  release(newest_);
  newest_ = std::move(other.newest_);
  size_ = other.size_;
  return *this;
}

HistoryView::~HistoryView() { release(newest_); }

History::~History() { release(llmHistory); }

void History::append(llmLogEntry entry) {
  auto node = std::make_shared<HistoryNode>();
  node->entry = std::move(entry);
  std::lock_guard lock(mutex_);
  node->older = std::move(llmHistory);
  llmHistory = std::move(node);
  ++size_;
}

HistoryView History::view() const {
  std::lock_guard lock(mutex_);
  return HistoryView(llmHistory, size_);
}

}  // namespace morvek::site
