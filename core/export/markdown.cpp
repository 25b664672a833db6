#include "export/markdown.h"

#include <algorithm>

#include <fmt/format.h>

namespace export_md {

namespace {

// Lines split at "\n", a "\r" ending a line dropped; a final line feed
// starts no extra line and an empty text has none.
void append_indented_lines(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    pos = nl + 1;
  }
}

std::string quoted_reply(std::string_view body) {
  std::string out;
  for (char c : body) {
    if (c == '\n') out += "\n  > ";
    else out.push_back(c);
  }
  return out;
}

void append_thread(std::string& out, const review::Comment& c) {
  const std::string location =
      c.line < c.end_line ? fmt::format("L{}-L{}", c.line, c.end_line) : fmt::format("L{}", c.line);
  const std::string_view old_side = c.side == review::Side::Old ? " (old)" : "";
  const std::string severity = c.severity ? fmt::format("{} · ", review::name(*c.severity)) : std::string();
  const std::string status =
      c.status == review::Status::Open ? std::string() : fmt::format(" — _{}_", review::name(c.status));
  out += fmt::format("- **{}{}** · {}{} · {}{}\n\n", location, old_side, severity, review::name(c.kind), c.author,
                     status);
  append_indented_lines(out, c.body);
  if (c.suggestion) {
    out += "\n  ```suggestion\n";
    append_indented_lines(out, *c.suggestion);
    out += "  ```\n";
  }
  for (const review::CommentReply& r : c.replies) out += fmt::format("\n  > **{}**: {}\n", r.author, quoted_reply(r.body));
  out += '\n';
}

}  // namespace

std::vector<const review::Comment*> order_threads(std::vector<const review::Comment*> threads) {
  std::stable_sort(threads.begin(), threads.end(),
                   [](const review::Comment* a, const review::Comment* b) { return a->line < b->line; });
  return threads;
}

std::string markdown(std::string_view branch, std::span<const review::Comment> threads) {
  std::string out = fmt::format("## Review of `{}`\n\n", branch);
  if (threads.empty()) {
    out += "No comments.\n";
    return out;
  }
  std::vector<std::string_view> files;
  for (const review::Comment& c : threads)
    if (std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);

  for (std::string_view file : files) {
    out += fmt::format("### `{}`\n\n", file);
    std::vector<const review::Comment*> of_file;
    for (const review::Comment& c : threads)
      if (c.file == file) of_file.push_back(&c);
    for (const review::Comment* c : order_threads(std::move(of_file))) append_thread(out, *c);
  }
  return out;
}

}  // namespace export_md
