#pragma once
// Picked lines for the staging and discarding tests.

#include <cstdint>
#include <string>
#include <utility>

#include "stage/patch.h"

namespace testing_support {

// An added line, by its new-side number.
inline stage::PickedLine add(std::uint32_t line, std::string text) {
  return stage::PickedLine{std::move(text), line, diff::LineKind::add};
}

// A removed line, by its old-side number.
inline stage::PickedLine del(std::uint32_t line, std::string text) {
  return stage::PickedLine{std::move(text), line, diff::LineKind::del};
}

}  // namespace testing_support
