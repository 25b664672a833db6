#pragma once
// Task<T>: a unit of foreground work, usually a C++20 coroutine that runs on
// the UI thread and suspends on background jobs, timers, channels, prompts and
// other tasks.
//
// - A coroutine task starts on the next turn of the event loop.
// - Dropping a Task cancels it: a suspended coroutine is destroyed at once
//   (its locals, and the tasks it awaits, go with it); a running one is
//   destroyed at its next await. Its result is never produced.
// - `detach()` lets the task run to its end without a handle.
// - Every resumption happens on the UI thread, from the event loop.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/panic.h"
#include "framework/executor.h"

namespace fw {

template <class T>
class Task;

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

struct TaskStateBase {
  virtual ~TaskStateBase() = default;
  std::coroutine_handle<> frame;  // the coroutine while it exists
  bool running = false;
  bool cancelled = false;
  bool done = false;
  bool detached = false;
  Job continuation;                     // resumes the task awaiting this one
  std::move_only_function<void()> on_cancel;  // for tasks completed by a source
  std::shared_ptr<TaskStateBase> self;  // keeps a detached coroutine's state

  void destroy_frame() {
    if (auto h = std::exchange(frame, {})) h.destroy();
  }
  void cancel();
  // Marks the task done and resumes its awaiter. A detached task lets go of
  // itself: the caller must hold the state for the rest of the call.
  void complete() {
    done = true;
    on_cancel = nullptr;
    if (auto c = std::exchange(continuation, nullptr)) c();
    if (detached) release_self();
  }
  void release_self();
};

// Registry of detached coroutines, so that the ones still suspended when the
// app goes are destroyed rather than leaked.
std::unordered_set<TaskStateBase*>& detached_tasks();
void destroy_detached_tasks();

template <class T>
struct TaskState : TaskStateBase {
  std::optional<Stored<T>> value;
};

// Moves the result out of a complete task's state (it is taken once).
template <class T>
T take_value(TaskState<T>& s) {
  if constexpr (std::is_void_v<T>) {
    s.value.reset();
  } else {
    T v = std::move(*s.value);
    s.value.reset();
    return v;
  }
}

// Resumes a suspended coroutine from the event loop, unless it was cancelled
// or destroyed in the meantime.
inline void resume_now(const std::shared_ptr<TaskStateBase>& s) {
  if (!s->frame || s->cancelled || s->done || s->running) return;
  s->running = true;
  s->frame.resume();
  s->running = false;
  // Cancelled while it ran: it is suspended again now, destroy it.
  if (s->cancelled && s->frame) s->destroy_frame();
}

inline Job resumer(const std::shared_ptr<TaskStateBase>& s) {
  return [w = std::weak_ptr<TaskStateBase>(s)]() {
    ForegroundExecutor::post_to_current([w] {
      if (auto s = w.lock()) resume_now(s);
    });
  };
}

inline void TaskStateBase::release_self() {
  detached_tasks().erase(this);
  auto keep = std::move(self);  // may be the last reference; nothing is touched after
}

inline void TaskStateBase::cancel() {
  if (done || cancelled) return;
  cancelled = true;
  continuation = nullptr;
  if (auto f = std::exchange(on_cancel, nullptr)) f();
  if (!running) destroy_frame();
}

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  Task<T> get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      std::shared_ptr<TaskState<T>> s = h.promise().state;  // outlives the frame here
      s->frame = {};
      if (!s->cancelled) s->complete();
      h.destroy();
      if (s->detached) s->release_self();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  template <class U>
  void return_value(U&& v) {
    this->state->value.emplace(std::forward<U>(v));
  }
};
template <>
struct Promise<void> : PromiseBase<void> {
  void return_void() { this->state->value.emplace(); }
};

template <class T>
struct TaskAwaiter;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  Task(Task&& o) noexcept : state_(std::move(o.state_)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { drop(); }

  // Lets the task run without this handle.
  void detach() {
    if (!state_) return;
    state_->detached = true;
    if (!state_->done && !state_->cancelled) {
      // A coroutine, or a task a job or a source will complete: kept until
      // then (or until the app goes).
      state_->self = state_;
      detail::detached_tasks().insert(state_.get());
    }
    state_.reset();
  }
  // Cancels the task now (as dropping it does).
  void cancel() { drop(); }

  explicit operator bool() const { return state_ != nullptr; }
  bool is_ready() const { return state_ && state_->done; }
  bool is_cancelled() const { return state_ && state_->cancelled; }

  // The result of a ready task (once).
  T take() && {
    if (!is_ready() || !state_->value) panic("take() of a task that has no result");
    return detail::take_value(*state_);
  }

  detail::TaskAwaiter<T> operator co_await() & noexcept;
  detail::TaskAwaiter<T> operator co_await() && noexcept;

  const std::shared_ptr<detail::TaskState<T>>& state() const { return state_; }

 private:
  void drop() {
    auto s = std::move(state_);
    if (!s || s->done) return;
    if (ForegroundExecutor::current() && !ForegroundExecutor::is_ui_thread()) {
      ForegroundExecutor::post_to_current([s] { s->cancel(); });
    } else {
      s->cancel();
    }
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
Task<T> PromiseBase<T>::get_return_object() {
  state->frame = std::coroutine_handle<Promise<T>>::from_promise(static_cast<Promise<T>&>(*this));
  if (!ForegroundExecutor::current()) panic("a task was created without a foreground executor");
  // Starts on the next turn of the event loop.
  resumer(state)();
  return Task<T>(state);
}

template <class T>
struct TaskAwaiter {
  std::shared_ptr<TaskState<T>> awaited;
  bool await_ready() const noexcept { return awaited->done; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    awaited->continuation = resumer(h.promise().state);
  }
  T await_resume() { return take_value(*awaited); }
};

}  // namespace detail

template <class T>
detail::TaskAwaiter<T> Task<T>::operator co_await() & noexcept {
  if (!state_) panic("await of an empty task");
  return {state_};
}
template <class T>
detail::TaskAwaiter<T> Task<T>::operator co_await() && noexcept {
  if (!state_) panic("await of an empty task");
  return {state_};
}

// Completes a task made by make_pending from outside a coroutine (a dialog, a
// timer, a job). Use on the UI thread; `complete` from another thread is
// posted to it.
template <class T>
class Completer {
 public:
  Completer() = default;
  explicit Completer(std::weak_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  // False when the task is gone, cancelled or already complete (from another
  // thread the value is posted to the UI thread: false only without an app).
  template <class... U>
  bool complete(U&&... v) {
    if (!ForegroundExecutor::is_ui_thread()) {
      // From another thread (or after the app is gone: then nothing happens).
      if constexpr (std::is_void_v<T>) {
        return ForegroundExecutor::post_to_current([c = *this]() mutable { c.complete(); });
      } else {
        return ForegroundExecutor::post_to_current(
            [c = *this, val = detail::Stored<T>(std::forward<U>(v)...)]() mutable { c.complete(std::move(val)); });
      }
    }
    auto s = state_.lock();
    if (!s || s->cancelled || s->done) return false;
    s->value.emplace(std::forward<U>(v)...);
    s->complete();
    return true;
  }
  bool is_live() const {
    auto s = state_.lock();
    return s && !s->cancelled && !s->done;
  }
  // Runs f when the task is dropped before it completes (close the dialog,
  // stop the timer). UI thread only.
  void on_cancel(std::move_only_function<void()> f) {
    if (auto s = state_.lock()) s->on_cancel = std::move(f);
  }

 private:
  std::weak_ptr<detail::TaskState<T>> state_;
};

// A task completed by a Completer.
template <class T>
std::pair<Task<T>, Completer<T>> make_pending() {
  auto s = std::make_shared<detail::TaskState<T>>();
  Completer<T> c{std::weak_ptr<detail::TaskState<T>>(s)};
  return {Task<T>(std::move(s)), std::move(c)};
}

// A task that is already complete.
template <class T>
Task<std::decay_t<T>> ready(T&& value) {
  auto s = std::make_shared<detail::TaskState<std::decay_t<T>>>();
  s->value.emplace(std::forward<T>(value));
  s->done = true;
  return Task<std::decay_t<T>>(std::move(s));
}
inline Task<void> ready() {
  auto s = std::make_shared<detail::TaskState<void>>();
  s->value.emplace();
  s->done = true;
  return Task<void>(std::move(s));
}

namespace detail {
// Run f as a task whose frame owns f, so that a capturing lambda coroutine
// keeps its captures for as long as the task runs.
template <class F, class AppT>
auto run_owned(F f, AppT& app) -> std::invoke_result_t<F&, AppT&> {
  using R = typename std::invoke_result_t<F&, AppT&>::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await f(app);
  } else {
    co_return co_await f(app);
  }
}
template <class F, class W, class AppT>
auto run_owned(F f, W weak, AppT& app) -> std::invoke_result_t<F&, W, AppT&> {
  using R = typename std::invoke_result_t<F&, W, AppT&>::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await f(std::move(weak), app);
  } else {
    co_return co_await f(std::move(weak), app);
  }
}
}  // namespace detail

template <class F>
auto BackgroundExecutor::spawn(F&& f) -> Task<typename detail::JobResult<F>::type> {
  using R = typename detail::JobResult<F>::type;
  auto [task, completer] = make_pending<R>();
  std::weak_ptr<detail::TaskState<R>> weak = task.state();
  if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
    auto stop = std::make_shared<std::stop_source>();
    // Set before the job is queued: nothing else sees the task yet.
    completer.on_cancel([stop] { stop->request_stop(); });
    submit([weak, stop, shutdown = shutdown_.get_token(), completer = std::move(completer),
            f = std::forward<F>(f)]() mutable {
      std::stop_callback on_shutdown(shutdown, [&stop] { stop->request_stop(); });
      if (weak.expired() || stop->stop_requested()) return;  // dropped or stopped before it started
      if constexpr (std::is_void_v<R>) {
        f(stop->get_token());
        completer.complete();
      } else {
        completer.complete(f(stop->get_token()));
      }
    });
  } else {
    submit([weak, completer = std::move(completer), f = std::forward<F>(f)]() mutable {
      if (weak.expired()) return;  // dropped before it started
      if constexpr (std::is_void_v<R>) {
        f();
        completer.complete();
      } else {
        completer.complete(f());
      }
    });
  }
  return std::move(task);
}

}  // namespace fw
