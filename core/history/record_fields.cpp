#include "history/record_fields.h"

#include <vector>

#include "git/refs.h"
#include "history/split_parents.h"

namespace history {

std::int64_t parse_author_time(std::string_view field) { return git::textio::parse_i64(field); }

std::optional<CommitRecord> parse_record_fields(std::string_view line) {
  const std::vector<std::string_view> f = git::textio::split_fields(line, kFieldSeparator, 7);
  if (f.size() < 7) return std::nullopt;
  CommitRecord r;
  r.id.assign(f[0]);
  r.parents = split_parents(f[1]);
  r.author_name.assign(f[2]);
  r.author_email.assign(f[3]);
  r.author_time = parse_author_time(f[4]);
  r.author_date.assign(f[5]);
  r.subject.assign(f[6]);
  return r;
}

}  // namespace history
