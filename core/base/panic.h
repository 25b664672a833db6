#pragma once
// Broken invariants end the program through one function.

#include <source_location>
#include <string_view>

namespace panic_hook {
// Called with the message and location before the process aborts (the app
// writes its crash report here). Set once at start-up.
using Hook = void (*)(std::string_view message, const std::source_location& where);
void set(Hook hook);
}  // namespace panic_hook

[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());
