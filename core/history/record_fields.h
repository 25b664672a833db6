#pragma once
// Reading the fields of one commit record line as git prints them for the
// format "%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%ai%x1f%s".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/commit_record.h"

namespace history {

// The unit separator between the fields of a record.
inline constexpr char kFieldSeparator = '\x1f';

// The author time field as a signed decimal number: an optional "+" or "-"
// and at least one digit, nothing else, within 64 bits; 0 otherwise.
std::int64_t parse_author_time(std::string_view field);

// The fields of one record line, as views into the line.
struct RecordView {
  std::string_view id, parents, author_name, author_email;
  std::int64_t author_time = 0;
  std::string_view author_date, subject;

  // The record holding copies of the fields (the parents split at white space).
  CommitRecord owned() const;
};

// The fields of one line of seven fields, read as parse_record_fields reads them.
std::optional<RecordView> parse_record_view(std::string_view line);

// The record of one line of seven fields: the first six separators split,
// the seventh field (the subject) keeps any further separators. None when
// the line has fewer than seven fields. Nothing is trimmed.
std::optional<CommitRecord> parse_record_fields(std::string_view line);

}  // namespace history
