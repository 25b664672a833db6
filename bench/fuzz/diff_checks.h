#pragma once
// The checks of one parsed diff file, shared by the targets whose input
// holds unified diffs.

#include <string>
#include <vector>

#include "diff/records.h"

namespace fuzz {

// What holds for every file the diff parser makes.
void check_diff_file(const diff::FileDiff& file);
// Whether a file's hunks can be written out again and read back unchanged.
bool diff_rewritable(const diff::FileDiff& file);
// The file's hunks as git writes them, under a plain one-file header.
std::string write_diff_hunks(const diff::FileDiff& file);

}  // namespace fuzz
