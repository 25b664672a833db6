#pragma once
// Tokens that tell apart processes which may otherwise look alike: two
// agents waiting in separate containers can both be process 1 and have the
// same name, the same branch and the same start second.

#include <string>

namespace feedback {

// 16 lower-case hex digits drawn from the system's secure random source
// (from the clock, the process id and an address when that source fails).
std::string unique_token();

}  // namespace feedback
