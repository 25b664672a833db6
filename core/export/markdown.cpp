#include "export/markdown.h"

#include <algorithm>

#include <fmt/format.h>

#include "diff/header.h"

namespace export_md {

namespace {

// The longest run of backticks in the text.
std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

std::string code_span(std::string_view text) {
  // A run of backticks of a length that the text holds nowhere delimits it
  // whole. A space pad keeps a backtick at either end apart from the
  // delimiters; a reader takes one space off each side when both are there,
  // so a text that begins and ends with a space gets the pad too.
  const std::string ticks(longest_backtick_run(text) + 1, '`');
  const bool pad = text.starts_with('`') || text.ends_with('`') ||
                   (text.size() > 1 && text.starts_with(' ') && text.ends_with(' ') &&
                    text.find_first_not_of(' ') != std::string_view::npos);
  const std::string_view space = pad ? " " : "";
  return fmt::format("{}{}{}{}{}", ticks, space, text, space, ticks);
}

std::string code_fence(std::string_view text) {
  // A closing fence is at least as long as the opening one: a fence longer
  // than any run of backticks inside is closed by nothing the text holds.
  return std::string(std::max<std::size_t>(3, longest_backtick_run(text) + 1), '`');
}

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
    const std::string fence = code_fence(*c.suggestion);
    out += fmt::format("\n  {}suggestion\n", fence);
    append_indented_lines(out, *c.suggestion);
    out += fmt::format("  {}\n", fence);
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
  std::string out = fmt::format("## Review of {}\n\n", code_span(branch));
  if (threads.empty()) {
    out += "No comments.\n";
    return out;
  }
  std::vector<std::string_view> files;
  for (const review::Comment& c : threads)
    if (std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);

  for (std::string_view file : files) {
    // A name is written as the text diff writes it: one with a line break
    // (or another control character) quoted, so the heading stays one line.
    out += fmt::format("### {}\n\n", code_span(diff::quote_path(file)));
    std::vector<const review::Comment*> of_file;
    for (const review::Comment& c : threads)
      if (c.file == file) of_file.push_back(&c);
    for (const review::Comment* c : order_threads(std::move(of_file))) append_thread(out, *c);
  }
  return out;
}

}  // namespace export_md
