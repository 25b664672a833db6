#include "framework/executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <malloc.h>

#include <atomic>

#include "base/panic.h"
#include "framework/task.h"

namespace fw {

namespace {
std::atomic<ForegroundExecutor*> g_current{nullptr};
std::atomic<std::thread::id> g_ui_thread{};
// Held while posting through current() and while the executor unregisters, so
// that a post from another thread never reaches an executor being destroyed.
std::mutex g_current_mutex;
const QEvent::Type kRunJobs = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// Jobs are kept in our own queue; one posted Qt event drains it. This keeps
// the order of jobs and costs one event per burst rather than one per job.
struct ForegroundExecutor::Impl {
  class Target : public QObject {
   public:
    explicit Target(Impl* impl) : impl_(impl) {}
    bool event(QEvent* e) override {
      if (e->type() != kRunJobs) return QObject::event(e);
      impl_->drain();
      return true;
    }

   private:
    Impl* impl_;
  };

  std::mutex mutex;
  std::deque<Job> queue;
  bool scheduled = false;
  std::thread::id thread = std::this_thread::get_id();
  std::unique_ptr<Target> target;
  std::uint64_t jobs_run = 0;

  void schedule_locked() {
    if (scheduled) return;
    scheduled = true;
    QCoreApplication::postEvent(target.get(), new QEvent(kRunJobs));
  }

  void drain() {
    std::deque<Job> batch;
    {
      std::lock_guard l(mutex);
      scheduled = false;
      batch.swap(queue);
    }
    // Jobs posted while this batch runs go to the next turn of the loop, so
    // that other events (input, paint) are not starved.
    for (auto& job : batch) {
      ++jobs_run;
      job();
    }
  }
};

ForegroundExecutor::ForegroundExecutor() : impl_(std::make_shared<Impl>()) {
  if (!QCoreApplication::instance()) panic("the foreground executor needs a Qt application");
  impl_->target = std::make_unique<Impl::Target>(impl_.get());
  std::lock_guard l(g_current_mutex);
  if (g_current.load()) panic("a second foreground executor");
  g_current.store(this);
  g_ui_thread.store(std::this_thread::get_id());
}

ForegroundExecutor::~ForegroundExecutor() {
  {
    std::lock_guard l(g_current_mutex);
    g_current.store(nullptr);
    g_ui_thread.store(std::thread::id());
  }
  std::deque<Job> rest;
  {
    std::lock_guard l(impl_->mutex);
    rest.swap(impl_->queue);
    impl_->target.reset();  // removes its posted events
  }
  // `rest` is destroyed here, outside the lock: dropping jobs may drop tasks.
}

void ForegroundExecutor::post(Job job) {
  std::lock_guard l(impl_->mutex);
  if (!impl_->target) return;
  impl_->queue.push_back(std::move(job));
  impl_->schedule_locked();
}

bool ForegroundExecutor::on_thread() const { return std::this_thread::get_id() == impl_->thread; }

std::uint64_t ForegroundExecutor::jobs_run() const { return impl_->jobs_run; }

ForegroundExecutor* ForegroundExecutor::current() { return g_current.load(); }

bool ForegroundExecutor::post_to_current(Job job) {
  std::lock_guard l(g_current_mutex);
  ForegroundExecutor* fg = g_current.load();
  if (!fg) return false;
  fg->post(std::move(job));
  return true;
}

bool ForegroundExecutor::is_ui_thread() {
  std::thread::id ui = g_ui_thread.load();
  return ui != std::thread::id() && ui == std::this_thread::get_id();
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

BackgroundExecutor::BackgroundExecutor(std::size_t threads, IdleRelease idle) : idle_(std::move(idle)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() {
  shutdown_.request_stop();
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void BackgroundExecutor::submit(Job job) {
  {
    std::lock_guard l(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void BackgroundExecutor::worker() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock l(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      l.unlock();
      job();
      job = nullptr;  // what it captured is freed before the burst counts as over
      l.lock();
      --running_;
      release_owed_ = static_cast<bool>(idle_.release);
      last_end_ = Clock::now();
      continue;
    }
    if (stopping_) return;
    // The last worker to go idle after a burst waits out the delay, then
    // releases; a job that comes meanwhile puts it off.
    if (release_owed_ && running_ == 0) {
      const Clock::time_point due = last_end_ + idle_.delay;
      if (Clock::now() < due) {
        ready_.wait_until(l, due, [&] { return stopping_ || !queue_.empty(); });
        continue;
      }
      release_owed_ = false;
      l.unlock();
      idle_.release();
      l.lock();
      continue;
    }
    ready_.wait(l, [&] { return stopping_ || !queue_.empty() || (release_owed_ && running_ == 0); });
  }
}

namespace detail {
std::unordered_set<TaskStateBase*>& detached_tasks() {
  static std::unordered_set<TaskStateBase*> set;
  return set;
}

void destroy_detached_tasks() {
  // Destroying a frame may detach or finish other tasks; take them one by one.
  auto& set = detached_tasks();
  while (!set.empty()) {
    TaskStateBase* s = *set.begin();
    set.erase(set.begin());
    std::shared_ptr<TaskStateBase> keep = std::move(s->self);
    if (keep) keep->cancel();
  }
}
}  // namespace detail

}  // namespace fw
