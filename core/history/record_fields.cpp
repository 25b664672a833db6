/*
 * Cuts a record line into views with one forward scan and copies them into an owning record in a
 * second step, so the line's text must outlive a RecordView until owned() has run.
 */
#include "history/record_fields.h"

#include "git/refs.h"
#include "history/split_parents.h"

namespace history {

std::int64_t parse_author_time(std::string_view field) { return git::textio::parse_i64(field); }

std::optional<RecordView> parse_record_view(std::string_view line) {
  std::string_view f[6];
  for (std::string_view& field : f) {
    const std::size_t at = line.find(kFieldSeparator);
    // A line "a\x1fb" fills the first view, then ends here on the second pass because no separator
    // is left.
    if (at == std::string_view::npos) return std::nullopt;
    field = line.substr(0, at);
    line.remove_prefix(at + 1);
  }
  return RecordView{f[0], f[1], f[2], f[3], parse_author_time(f[4]), f[5], line};
}

CommitRecord RecordView::owned() const {
  CommitRecord r;
  r.id.assign(id);
  r.parents = split_parents(parents);
  r.author_name.assign(author_name);
  r.author_email.assign(author_email);
  r.author_time = author_time;
  r.author_date.assign(author_date);
  r.subject.assign(subject);
  return r;
}

std::optional<CommitRecord> parse_record_fields(std::string_view line) {
  auto view = parse_record_view(line);
  if (!view) return std::nullopt;
  return view->owned();
}

}  // namespace history
