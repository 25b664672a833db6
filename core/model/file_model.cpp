/*
 * Turns one parsed file diff into a compact model and answers reads on it. build_file lays all
 * line texts end to end in one buffer with tabs expanded, and fills side tables for hunks, changed
 * words and tabs. Lines are appended in order, so the line indexes in those tables ascend and the
 * readers can find a line by binary search. A line's text ends where the next line's offset
 * begins, and line_text puts tabs back from the byte records that expand_into wrote. The reading
 * functions leave the model unchanged; the highlight slot is filled separately through an atomic
 * pointer.
 */
#include "model/file_model.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "diff/inline.h"

namespace model {

std::string DiffSource::debug_text() const {
  switch (tag) {
    case Tag::None: return "None";
    case Tag::Staged: return "Staged";
    case Tag::Unstaged: return "Unstaged";
    case Tag::Working: return "Working";
    case Tag::Commit: return fmt::format("Commit({})", payload);
  }
  // Reached only for a tag value outside the enumerators.
  return "None";
}

bool HighlightSlot::set(HighlightPair pair) const {
  // A slot that is already set is answered without allocating a pair.
  if (ptr_.load(std::memory_order_acquire)) return false;
  auto* fresh = new HighlightPair(std::move(pair));
  const HighlightPair* expected = nullptr;
  // The release half publishes the finished pair to readers that load with acquire. If another
  // writer got in after the first check, the exchange fails and this copy is deleted, so a stored
  // pair is never replaced by set.
  if (ptr_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

// The line table is the per-line cost of a model: keep it at 16 bytes.
static_assert(sizeof(ModelLine) == 16);

namespace {

// A tab of one line: where it stood in the unexpanded text and how many
// spaces it became.
struct TabAt {
  std::size_t pos;
  std::uint32_t width;
};

// Writes seven bits per byte, lowest bits first, with the high bit set on every byte but the last.
// 300 becomes 0xAC 0x02.
void put_leb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
  // The test comes last so that zero still writes one byte; without it the reader would take the
  // width byte that follows for a distance.
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v) byte |= 0x80;
    out.push_back(byte);
  } while (v);
}

// Moves pos past the number it reads. If the bytes run out first, it returns the bits gathered so
// far.
std::uint64_t get_leb128(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t v = 0;
  unsigned shift = 0;
  while (pos < bytes.size()) {
    const std::uint8_t b = bytes[pos++];
    // Shifting a 64-bit value by 64 or more is undefined, so the excess bits of an overlong number
    // are dropped while its bytes are still consumed.
    if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  return v;
}

// UTF-8 continuation bytes have the form 10xxxxxx. Skipping them makes a column one code point,
// not one byte.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Copies plain bytes in runs and flushes the pending run at each tab. With width 4, "a\tbc\td"
// becomes "a", 3 spaces, "bc", 2 spaces, "d"; the table gets the pairs (1, 3) and (2, 2), each
// distance counted from the end of the previous tab's spaces, while tabs gets the source positions
// 1 and 4.
void expand_into(std::string& out, std::string_view text, std::uint64_t tab_width,
                 std::vector<std::uint8_t>* table, std::vector<TabAt>* tabs) {
  // Tab widths are 2, 4 or 8; anything else is kept within what one record's
  // width byte can hold.
  const std::uint64_t w = std::clamp<std::uint64_t>(tab_width, 1, 255);
  // The buffer may already hold earlier lines, so recorded distances are taken relative to this
  // text's start.
  const std::size_t base = out.size();
  std::uint64_t column = 0;
  std::size_t prev_end = 0;  // end of the previous tab's spaces, relative to base
  std::size_t run = 0;       // start of the pending run of plain bytes
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out.append(text.substr(run, i - run));
      // Between 1 and w: a tab that already stands on a stop advances a full w columns.
      const auto n = static_cast<std::uint32_t>(w - column % w);
      const std::size_t here = out.size() - base;
      if (table) {
        put_leb128(*table, here - prev_end);
        table->push_back(static_cast<std::uint8_t>(n));
      }
      if (tabs) tabs->push_back({i, n});
      out.append(n, ' ');
      prev_end = here + n;
      column += n;
      run = i + 1;
    } else if (c == '\n') {
      // Text with several lines restarts its tab stops on each one, but the record distances keep
      // running from base.
      column = 0;
    } else if (!is_continuation(c)) {
      ++column;
    }
  }
  out.append(text.substr(run));
}

bool has_tab(std::string_view s) { return std::memchr(s.data(), '\t', s.size()) != nullptr; }

// A byte offset of a line's unexpanded text in its stored text.
std::size_t map_offset(std::size_t x, std::span<const TabAt> tabs) {
  std::size_t out = x;
  for (const TabAt& t : tabs) {
    // A tab at x itself is not counted, so an offset on a tab maps to its first space. For "a\tb"
    // with width 4, offset 1 stays 1 and offset 2 becomes 4.
    if (t.pos >= x) break;
    // The tab's own byte is already counted in x, so only the extra spaces are added.
    out += t.width - 1;
  }
  return out;
}

std::uint32_t number(std::optional<std::uint32_t> n) { return n.value_or(0); }

// The byte span of a line's tab records in tab_table, or an empty span.
std::span<const std::uint8_t> tab_records(const FileModel& m, std::size_t line) {
  const auto it = std::lower_bound(m.tab_lines.begin(), m.tab_lines.end(), line);
  if (it == m.tab_lines.end() || *it != line) return {};
  const auto k = static_cast<std::size_t>(it - m.tab_lines.begin());
  const std::size_t begin = m.tab_starts[k];
  // Records have no end marker: they stop where the next tabbed line's begin, or at the end of the
  // table for the last one.
  const std::size_t end = k + 1 < m.tab_starts.size() ? m.tab_starts[k + 1] : m.tab_table.size();
  return std::span<const std::uint8_t>(m.tab_table).subspan(begin, end - begin);
}

bool has_number(const ModelLine& l, Side s) {
  return s == Side::Old ? l.line_kind() != diff::LineKind::add : l.line_kind() != diff::LineKind::del;
}

// Gives 0 when the line has no number on that side, which would pass for a very low number, so
// has_number must be asked first.
std::uint32_t number_on(const ModelLine& l, Side s) { return s == Side::Old ? l.old_no : l.new_no; }

}  // namespace

std::string expand_tabs(std::string_view text, std::uint64_t tab_width) {
  // Room for the widest expansion, so that a whole file's text is not
  // reallocated (and left at twice its size) as its tabs widen it.
  const std::uint64_t w = std::clamp<std::uint64_t>(tab_width, 1, 255);
  const auto tabs = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\t'));
  std::string out;
  out.reserve(text.size() + tabs * static_cast<std::size_t>(w - 1));
  expand_into(out, text, tab_width, nullptr, nullptr);
  return out;
}

// Columns count from 0 at the start of text, whatever out already ends with.
void append_expanded(std::string& out, std::string_view text, std::uint64_t tab_width,
                     std::vector<std::uint8_t>* tab_table) {
  expand_into(out, text, tab_width, tab_table, nullptr);
}

// Repeated prefixes and suffixes are all stripped, and a line with neither comes back unchanged.
std::string parse_submodule_line(std::string_view line) {
  constexpr std::string_view prefix = "Subproject commit ";
  constexpr std::string_view suffix = "-dirty";
  while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  while (line.ends_with(suffix)) line.remove_suffix(suffix.size());
  return std::string(line);
}

// Takes the diff by value and moves its strings into the model. The hunks' line texts stay in
// place, because the end-of-file and link checks read them after the table is built.
FileModel build_file(diff::FileDiff file, std::uint64_t content_key, std::uint32_t context,
                     std::uint64_t tab_width) {
  FileModel m;
  std::size_t line_count = 0, text_bytes = 0;
  for (const diff::Hunk& h : file.hunks) {
    line_count += h.lines.size();
    for (const diff::DiffLine& l : h.lines) text_bytes += l.text.size();
  }
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  // This first test sees unexpanded sizes, before anything is reserved; expansion can still push
  // the text over the limit, so the loop tests again.
  bool overflow = line_count > limit || text_bytes > limit;

  if (!overflow) {
    m.lines.reserve(line_count);
    m.text.reserve(text_bytes);
    m.hunks.reserve(file.hunks.size());
    // The first old line not yet covered by a hunk.
    std::uint32_t p = 1;
    std::vector<TabAt> tabs;
    for (diff::Hunk& h : file.hunks) {
      const std::vector<inline_diff::Ranges> words = inline_diff::diff_pair(h.lines);
      HunkEntry entry;
      entry.section = SharedText(std::move(h.section));
      entry.first_line = m.lines.size();
      entry.end_line = m.lines.size() + h.lines.size();
      entry.old_start = h.old_count == 0 ? h.old_start + 1 : h.old_start;
      entry.old_end = entry.old_start + h.old_count;
      // The comparison keeps the unsigned subtraction from wrapping when hunks touch or overlap.
      entry.hidden_before = entry.old_start > p ? entry.old_start - p : 0;
      p = entry.old_end;
      m.hunks.push_back(std::move(entry));

      for (std::size_t k = 0; k < h.lines.size(); ++k) {
        const diff::DiffLine& l = h.lines[k];
        const auto index = static_cast<std::uint32_t>(m.lines.size());
        const std::size_t o = m.text.size();
        // Stays empty for a line without tabs, so map_offset then returns its input.
        tabs.clear();
        if (has_tab(l.text)) {
          m.tab_lines.push_back(index);
          // Must be taken before expand_into appends this line's records. tab_starts runs parallel
          // to tab_lines.
          m.tab_starts.push_back(static_cast<std::uint32_t>(m.tab_table.size()));
          expand_into(m.text, l.text, tab_width, &m.tab_table, &tabs);
        } else {
          m.text.append(l.text);
        }
        for (const inline_diff::ByteRange& r : words[k]) {
          // Repeated once per range, which keeps word_lines parallel to word_ranges. The ranges
          // count from the line's own start, not from the buffer's.
          m.word_lines.push_back(index);
          m.word_ranges.emplace_back(static_cast<std::uint32_t>(map_offset(r.start, tabs)),
                                     static_cast<std::uint32_t>(map_offset(r.end, tabs)));
        }
        // Testing after each append means the next line's starting offset fits 32 bits. Values
        // truncated for the current line are thrown away with the rest of the tables.
        if (m.text.size() > limit || m.tab_table.size() > limit) {
          overflow = true;
          break;
        }
        m.lines.push_back(ModelLine{number(l.old_no), number(l.new_no), static_cast<std::uint32_t>(o),
                                    static_cast<std::uint8_t>(l.kind), l.no_newline});
      }
      if (overflow) break;
    }
  }
  if (overflow) {
    // Offsets would wrap: keep the file's identity and flags, show no lines.
    m.lines = {};
    m.hunks = {};
    m.text = {};
    m.word_lines = {};
    m.word_ranges = {};
    m.tab_lines = {};
    m.tab_starts = {};
    m.tab_table = {};
    m.too_large = true;
  }
  m.text.shrink_to_fit();
  m.tab_table.shrink_to_fit();
  m.word_lines.shrink_to_fit();
  m.word_ranges.shrink_to_fit();
  m.tab_lines.shrink_to_fit();
  m.tab_starts.shrink_to_fit();

  // Does the model reach the end of the file?
  if (file.hunks.empty() || file.status == diff::FileStatus::added || file.status == diff::FileStatus::deleted) {
    m.reaches_end = true;
  } else {
    const auto& last = file.hunks.back().lines;
    std::size_t trailing = 0;
    for (auto it = last.rbegin(); it != last.rend() && it->kind == diff::LineKind::context; ++it) ++trailing;
    // Fewer trailing context lines than asked for means the file ran out. With a context of 3, two
    // trailing lines prove the end; three do not, since more may follow.
    m.reaches_end = trailing < context;
  }

  // Symbolic links and submodules.
  auto first_of = [&](diff::LineKind kind) -> const std::string* {
    for (const diff::Hunk& h : file.hunks)
      for (const diff::DiffLine& l : h.lines)
        if (l.kind == kind) return &l.text;
    return nullptr;
  };
  // The old mode decides when there is one, and 120000 is git's mode for a symbolic link. For a
  // submodule, 160000 on either side is enough.
  const std::optional<std::string>& mode = file.old_mode ? file.old_mode : file.new_mode;
  if (mode && *mode == "120000") {
    SpecialContent::Symlink link;
    // Git diffs a link as a text holding its target, so the first removed and added lines are the
    // two targets. A side without such a line stays unset.
    if (auto* t = first_of(diff::LineKind::del)) link.old_target = *t;
    if (auto* t = first_of(diff::LineKind::add)) link.new_target = *t;
    m.special.value = std::move(link);
  } else if (file.old_mode == "160000" || file.new_mode == "160000") {
    SpecialContent::Submodule sub;
    if (auto* t = first_of(diff::LineKind::del)) sub.old_side = SubmoduleSide{parse_submodule_line(*t), std::nullopt};
    if (auto* t = first_of(diff::LineKind::add)) sub.new_side = SubmoduleSide{parse_submodule_line(*t), std::nullopt};
    m.special.value = std::move(sub);
  }

  // Asked for while the file's paths are intact; the moves below empty them.
  m.path = SharedText(file.path());
  m.path_bytes = file.new_path ? std::move(file.new_path_bytes) : std::move(file.old_path_bytes);
  // Shares the path's string by reference count instead of copying the text.
  m.key = m.path;
  if ((file.status == diff::FileStatus::renamed || file.status == diff::FileStatus::copied) && file.old_path) {
    m.old_path = SharedText(std::move(*file.old_path));
    m.old_path_bytes = std::move(file.old_path_bytes);
  }
  m.old_mode = std::move(file.old_mode);
  m.new_mode = std::move(file.new_mode);
  m.old_oid = std::move(file.old_oid);
  m.new_oid = std::move(file.new_oid);
  m.old_size = file.old_size;
  m.new_size = file.new_size;
  m.file_type = file.file_type;
  m.additions = file.additions;
  m.deletions = file.deletions;
  m.binary = file.binary;
  m.untracked = file.untracked;
  m.non_utf8 = file.non_utf8;
  // Keeps the flag set by the overflow branch above.
  m.too_large = m.too_large || file.too_large;
  m.lfs = file.lfs;
  m.conversion_unchanged = file.conversion_unchanged;
  m.status = file.status;
  m.tab_width = tab_width;
  m.content_key = content_key;
  return m;
}

// The view points into the model's buffer, so it must not outlive the model or a change to its
// text.
std::string_view stored_text(const FileModel& m, std::size_t line) {
  if (line >= m.lines.size()) return {};
  const std::size_t begin = m.lines[line].offset;
  const std::size_t end = line + 1 < m.lines.size() ? m.lines[line + 1].offset : m.text.size();
  return std::string_view(m.text).substr(begin, end - begin);
}

std::span<const std::pair<std::uint32_t, std::uint32_t>> line_word_ranges(const FileModel& m, std::size_t line) {
  const auto [lo, hi] = std::equal_range(m.word_lines.begin(), m.word_lines.end(), line);
  return std::span(m.word_ranges).subspan(static_cast<std::size_t>(lo - m.word_lines.begin()),
                                          static_cast<std::size_t>(hi - lo));
}

LineText line_text(const FileModel& m, std::size_t line, std::size_t start, std::size_t end) {
  const std::string_view stored = stored_text(m, line);  // empty for a line out of range
  // Clamping end first and then start to it makes a reversed or out-of-range request an empty
  // text.
  end = std::min(end, stored.size());
  start = std::min(start, end);
  const std::span<const std::uint8_t> records = tab_records(m, line);
  if (records.empty()) return LineText(stored.substr(start, end - start));

  std::string out;
  bool any = false;
  // t is the next stored byte to copy, span_end the end of the last tab's spaces, and pos the
  // place in the records.
  std::size_t t = start, span_end = 0, pos = 0;
  while (pos < records.size()) {
    const std::size_t s = span_end + get_leb128(records, pos);
    const std::size_t width = pos < records.size() ? records[pos++] : 0;
    span_end = s + width;
    // Tabs come in ascending order, so no later one can reach the range either.
    if (s >= end) break;
    if (span_end <= start) continue;
    // This tab's spaces overlap the range.
    if (!any) {
      out.reserve(end - start);
      any = true;
    }
    // For "a\tb" stored at width 4, the range [0, 2) gives "a\t" although it covers one space, and
    // [2, 5) gives just "b".
    if (s >= start) {
      out.append(stored.substr(t, s - t));
      out.push_back('\t');
    }
    // Skips the tab's spaces; the cap at end keeps the final length from wrapping.
    t = std::min(span_end, end);
  }
  if (!any) return LineText(stored.substr(start, end - start));
  out.append(stored.substr(t, end - t));
  return LineText(std::move(out));
}

std::optional<SideLine> side_line_text(const LineSelection& selection, std::span<const ShownRange> shown,
                                       std::size_t file_index, const FileModel& m, std::size_t line) {
  if (line >= m.lines.size()) return std::nullopt;
  const ModelLine& l = m.lines[line];
  const diff::LineKind kind = l.line_kind();
  if (kind == diff::LineKind::del && selection.side == LineSelection::SideFilter::New) return std::nullopt;
  if (kind == diff::LineKind::add && selection.side == LineSelection::SideFilter::Old) return std::nullopt;

  // Within a shown range? (sorted by start)
  const auto it = std::upper_bound(shown.begin(), shown.end(), line,
                                   [](std::size_t v, const ShownRange& r) { return v < r.start; });
  if (it == shown.begin() || line >= std::prev(it)->end) return std::nullopt;

  // The head lies before the anchor in a selection made upwards.
  const SelectionPoint& start = std::min(selection.anchor, selection.head);
  const SelectionPoint& end = std::max(selection.anchor, selection.head);
  const std::pair<std::size_t, std::size_t> here{file_index, line};
  if (here < std::pair<std::size_t, std::size_t>{start.file, start.line}) return std::nullopt;
  if (here > std::pair<std::size_t, std::size_t>{end.file, end.line}) return std::nullopt;
  if (here == std::pair<std::size_t, std::size_t>{end.file, end.line}) {
    const std::size_t len = stored_text(m, line).size();
    const bool same_line = start.file == end.file && start.line == end.line;
    const std::size_t a = std::min<std::size_t>(same_line ? start.column : 0, len);
    const std::size_t b = std::min<std::size_t>(end.column, len);
    // A selection that stops at column 0 of its last line has taken none of that line's text, so
    // the line is left out unless whole lines are selected. An empty last line is left out
    // likewise.
    if (a >= b && !selection.whole_lines) return std::nullopt;
  }
  if (kind == diff::LineKind::context) return std::nullopt;
  const std::string_view stored = stored_text(m, line);
  return SideLine{line_text(m, line, 0, stored.size()).str(), kind == diff::LineKind::add ? l.new_no : l.old_no,
                  kind};
}

float line_text_width(std::span<const FileModelPtr> models, std::size_t file, std::uint32_t line,
                      const TextWidth& text_width) {
  // The null test must come before the model's line count is read.
  if (line == NO_LINE || file >= models.size() || !models[file] || line >= models[file]->lines.size()) return 0.0f;
  return text_width(stored_text(*models[file], line));
}

std::pair<std::size_t, std::size_t> line_index_for_number(const FileModel& m, Side side, std::uint32_t n,
                                                          std::size_t count) {
  count = std::min(count, m.lines.size());
  std::size_t i = 0;
  // Scans back for the last line numbered below n; the forward scan then starts just after it.
  // With new numbers 1, none, 2, 3 and n = 2, the scan back stops at index 0 and the forward one
  // skips the removed line and returns index 2.
  for (std::size_t idx = count; idx-- > 0;) {
    const ModelLine& l = m.lines[idx];
    if (!has_number(l, side) || number_on(l, side) >= n) continue;
    i = idx + 1;
    break;
  }
  for (std::size_t idx = i; idx < count; ++idx) {
    const ModelLine& l = m.lines[idx];
    if (!has_number(l, side) || number_on(l, side) < n) continue;
    return {idx, count + 1};
  }
  return {count, count + 1};
}

// The raw bytes come first, since the displayed path may hold replacement characters that match no
// real file name.
std::string git_path(const FileModel& m) { return m.path_bytes ? *m.path_bytes : m.path.str(); }

std::optional<std::string> git_old_path(const FileModel& m) {
  if (!m.old_path) return std::nullopt;
  return m.old_path_bytes ? *m.old_path_bytes : m.old_path->str();
}

}  // namespace model
