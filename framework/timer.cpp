#include "framework/timer.h"

#include <QTimer>

namespace fw {

namespace {
// Arms a single-shot timer for what is left until the deadline, rounded up to
// the next millisecond; when it fires early, arms again.
void arm(QTimer* t, Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  t->start(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
}
}  // namespace

Task<void> timer_until(Clock::time_point deadline) {
  auto [task, done] = make_pending<void>();
  if (Clock::now() >= deadline) {
    // Still completes on a later turn of the loop: awaiting a timer always
    // yields to the event loop.
    ForegroundExecutor::current()->post([done]() mutable { done.complete(); });
    return std::move(task);
  }
  auto* t = new QTimer();
  t->setSingleShot(true);
  t->setTimerType(Qt::PreciseTimer);
  QObject::connect(t, &QTimer::timeout, t, [t, deadline, done]() mutable {
    if (Clock::now() < deadline) {
      arm(t, deadline);
      return;
    }
    t->deleteLater();
    done.complete();
  });
  done.on_cancel([t] { t->deleteLater(); });
  arm(t, deadline);
  return std::move(task);
}

}  // namespace fw
