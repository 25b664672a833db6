/*
 * Reports a broken invariant on stderr, hands it to the registered hook, if there is one, and
 * aborts.
 */
#include "base/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<panic_hook::Hook> g_hook{nullptr};
}

void panic_hook::set(Hook hook) { g_hook.store(hook); }

void panic(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "vantrel: panicked at %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(message.size()), message.data());
  // Flushed before the hook runs, so the message survives a crash inside it.
  std::fflush(stderr);
  if (auto hook = g_hook.load()) hook(message, where);
  std::abort();
}
