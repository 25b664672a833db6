/*
 * When VT_PHASES is set, prints a label to stderr with the milliseconds since the first and the
 * previous call and the minor page faults since the latter.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
inline void vt_phase(const char* what) {
  static const bool on = std::getenv("VT_PHASES") != nullptr;
  if (!on) return;
  static auto t0 = std::chrono::steady_clock::now();
  static auto last = t0;
  /* Starts at 0, so the first call shows the faults since process start. */
  static long last_flt = 0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto now = std::chrono::steady_clock::now();
  std::fprintf(stderr, "%8.2f %+7.2f %6ld flt %s\n", std::chrono::duration<double, std::milli>(now - t0).count(),
               std::chrono::duration<double, std::milli>(now - last).count(), ru.ru_minflt - last_flt, what);
  last = now;
  last_flt = ru.ru_minflt;
}
