#pragma once
// The fuzz build's std::jthread, which libc++ 16 lacks: a thread joined when
// it is destroyed or assigned over, which is all the library asks of it.

#include <thread>
#include <utility>
#include <version>

#if !defined(__cpp_lib_jthread)
namespace std {
class jthread {
 public:
  jthread() noexcept = default;
  template <class F, class... Args>
  explicit jthread(F&& f, Args&&... args) : t_(std::forward<F>(f), std::forward<Args>(args)...) {}
  jthread(jthread&&) noexcept = default;
  jthread& operator=(jthread&& other) noexcept {
    if (t_.joinable()) t_.join();
    t_ = std::move(other.t_);
    return *this;
  }
  ~jthread() {
    if (t_.joinable()) t_.join();
  }
  bool joinable() const noexcept { return t_.joinable(); }
  void join() { t_.join(); }

 private:
  std::thread t_;
};
}  // namespace std
#endif
