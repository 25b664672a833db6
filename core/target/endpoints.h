#pragma once
// The endpoint arguments of git's "diff" command for the two sides of a
// resolved review target.

#include <string>
#include <vector>

#include "diff/records.h"

namespace target {

// [c] for commit c against the work tree, ["--cached", c] for commit c
// against the index, [] for the index against the work tree, [a, b] for two
// commits. Any other pair is a broken invariant and stops the program.
std::vector<std::string> diff_endpoints(const diff::SideSource& old_side, const diff::SideSource& new_side);

}  // namespace target
