#pragma once
// How a branch row of the picker styles its name: the folder part dimmed and
// the letters the query matched marked.

#include <span>
#include <string_view>
#include <vector>

#include "fuzzy/fuzzy.h"
#include "theme/theme.h"
#include "ui/label.h"

namespace branch_picker {

// The marks of a branch name, in this order: the bytes up to and including
// its first "/" (origin/ of origin/main, feature/ of feature/login) in the
// muted text colour, then each matched range in the accent colour at weight
// 600. A name without "/" has no dimmed part.
std::vector<ui::Highlight> name_marks(std::string_view name, std::span<const fuzzy::ByteRange> matches,
                                      const theme::Theme& t);

}  // namespace branch_picker
