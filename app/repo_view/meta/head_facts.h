#pragma once
// Where HEAD is and which base the branch is compared with, handed from a
// tab's metadata load to the diff load of its opening as soon as the
// metadata's first queries have answered, so that the diff need not wait for
// the rest of the metadata. The metadata side holds the promise; when its last
// copy goes without a value, the waiting side is told that none will come.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace meta {

struct HeadFacts {
  std::optional<std::string> head_branch;
  std::optional<std::string> head_id;
  std::optional<std::string> default_base;
  // The commit the default base named when it was read.
  std::optional<std::string> default_base_id;
};

class HeadFactsCell {
 public:
  // Stores the facts once and wakes the waiters; later calls change nothing.
  void set(HeadFacts facts) {
    {
      std::lock_guard guard(lock_);
      if (done_) return;
      facts_ = std::move(facts);
      done_ = true;
    }
    changed_.notify_all();
  }
  // No facts will come: wakes the waiters with none.
  void abandon() {
    {
      std::lock_guard guard(lock_);
      if (done_) return;
      done_ = true;
    }
    changed_.notify_all();
  }
  // Blocks until the facts are set or abandoned.
  std::optional<HeadFacts> wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done_; });
    return facts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::optional<HeadFacts> facts_;
};

// The metadata side's end: abandons the cell when dropped without setting it.
class HeadFactsPromise {
 public:
  explicit HeadFactsPromise(std::shared_ptr<HeadFactsCell> cell) : cell_(std::move(cell)) {}
  HeadFactsPromise(const HeadFactsPromise&) = delete;
  HeadFactsPromise& operator=(const HeadFactsPromise&) = delete;
  ~HeadFactsPromise() { cell_->abandon(); }
  void set(HeadFacts facts) { cell_->set(std::move(facts)); }

 private:
  std::shared_ptr<HeadFactsCell> cell_;
};

}  // namespace meta
