#pragma once
// The checks and the writer of one commit record line, shared by the targets
// that read git's commit records.

#include <string>

#include "history/commit_record.h"

namespace fuzz {

// What holds for every record read from a line.
void check_commit_record(const history::CommitRecord& record);
// The record's fields as git's format prints them, joined by 0x1F.
std::string write_record_fields(const history::CommitRecord& record);

}  // namespace fuzz
