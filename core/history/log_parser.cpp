#include "history/log_parser.h"

#include "base/utf8.h"
#include "history/record_fields.h"

namespace history {

LogPatchParser::LogPatchParser(Consumer consumer)
    : consumer_(std::move(consumer)), patch_([this](diff::FileDiff f) { on_file(std::move(f)); }) {}

void LogPatchParser::on_file(diff::FileDiff file) {
  // Patches after a malformed record (or before the first) belong to no commit.
  if (current_) consumer_(*current_, std::move(file));
}

void LogPatchParser::line(std::string_view raw) {
  if (!raw.empty() && raw.front() == '\x1e' && !patch_.in_hunk()) {
    patch_.finish();  // the last file of the previous commit
    ++records_seen_;
    std::string_view fields = raw.substr(1);
    std::string lossy;
    if (!utf8::valid(fields)) {
      lossy = utf8::lossy(fields);
      fields = lossy;
    }
    if (auto record = parse_record_fields(fields)) {
      current_.emplace(records_seen_, std::move(*record));
    } else {
      current_.reset();
    }
    return;
  }
  patch_.line(raw);
}

void LogPatchParser::finish() { patch_.finish(); }

}  // namespace history
