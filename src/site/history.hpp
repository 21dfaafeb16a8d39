#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace morvek::site {

// One prompt and its answer, whole or cut off, as the console stored it.
struct llmLogEntry {
  std::string Model;
  std::string Prompt;
  std::string Answer;
  std::chrono::system_clock::time_point Timestamp;
  std::int64_t PromptTokens = 0;
  std::int64_t AnswerTokens = 0;
};

// An entry and the one stored before it. An entry never changes once stored, so views share
// it instead of copying it.
struct HistoryNode {
  llmLogEntry entry;
  std::shared_ptr<const HistoryNode> older;
};

// The entries of a history as they were when the view was taken, newest first. Taking one
// costs a reference, whatever the history's size; entries stored later are not in it.
class HistoryView {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = llmLogEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const llmLogEntry*;
    using reference = const llmLogEntry&;

    Iterator() = default;
    explicit Iterator(const HistoryNode* node) : node_(node) {}
    reference operator*() const { return node_->entry; }
    pointer operator->() const { return &node_->entry; }
    Iterator& operator++() {
      node_ = node_->older.get();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const HistoryNode* node_ = nullptr;
  };

  HistoryView() = default;
  HistoryView(std::shared_ptr<const HistoryNode> newest, std::size_t size)
      : newest_(std::move(newest)), size_(size) {}
  HistoryView(const HistoryView&) = default;
  HistoryView(HistoryView&&) = default;
  // Both let go of a long chain one entry at a time, not by one recursion per entry.
  HistoryView& operator=(HistoryView other) noexcept;
  ~HistoryView();

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] Iterator begin() const { return Iterator(newest_.get()); }
  [[nodiscard]] Iterator end() const { return Iterator(); }

 private:
  std::shared_ptr<const HistoryNode> newest_;
  std::size_t size_ = 0;
};

// The stored prompts of one site, in the order they were stored; shared by its workers.
class History {
 public:
  History() = default;
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  // Appends one entry.
  void append(llmLogEntry entry);
  // The entries stored so far, newest first; the lock is held only to take a reference.
  [[nodiscard]] HistoryView view() const;

 private:
  mutable std::mutex mutex_;                      // held only to take or replace the newest entry
  std::shared_ptr<const HistoryNode> llmHistory;  // the newest entry; it leads to the others
  std::size_t size_ = 0;
};

}  // namespace morvek::site
