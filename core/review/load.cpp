#include "review/load.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/parallel.h"
#include "review/store.h"

namespace fs = std::filesystem;

namespace review {

namespace {

// The lines (views into `text`, in order) that hold `needle`, each once.
std::vector<std::string_view> lines_holding(std::string_view text, std::span<const std::string_view> lines,
                                            std::string_view needle) {
  std::vector<std::string_view> out;
  std::size_t line = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (line < lines.size()) {
    const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
    if (!hit) break;
    const char* h = static_cast<const char*>(hit);
    while (line < lines.size() && lines[line].data() + lines[line].size() < h + needle.size()) ++line;
    if (line == lines.size()) break;
    if (lines[line].data() <= h) {
      out.push_back(lines[line]);
      at = lines[line].data() + lines[line].size();
      ++line;
    } else {
      at = h + 1;  // across a line end: no line holds it
    }
  }
  return out;
}

}  // namespace

void LineReader::read(std::string_view text) {
  // A large text is cut into pieces just after line feeds, and the pieces
  // are split into lines side by side.
  constexpr std::size_t BYTES_PER_PIECE = 1 << 20;
  std::vector<std::size_t> starts{0};
  while (starts.back() + BYTES_PER_PIECE < text.size()) {
    const std::size_t nl = text.find('\n', starts.back() + BYTES_PER_PIECE);
    if (nl == std::string_view::npos) break;
    starts.push_back(nl + 1);
  }
  starts.push_back(text.size());
  std::vector<std::vector<std::string_view>> pieces(starts.size() - 1);
  std::vector<std::vector<std::string_view>> marked(watch_old_side_ ? pieces.size() : 0);
  parallel::for_each_index(pieces.size(), 8, [&](std::size_t p) {
    const std::string_view piece_text = text.substr(starts[p], starts[p + 1] - starts[p]);
    std::vector<std::string_view> lines;
    split_lines(piece_text, lines);
    pieces[p].reserve(lines.size());
    for (std::string_view line : lines)
      if (!is_blank(line)) pieces[p].push_back(line);
    if (watch_old_side_) marked[p] = lines_holding(piece_text, pieces[p], OLD_SIDE_MARK);
  });
  std::size_t count = lines_.size();
  for (const auto& piece : pieces) count += piece.size();
  lines_.reserve(count);
  for (const auto& piece : pieces) lines_.insert(lines_.end(), piece.begin(), piece.end());
  for (const auto& piece : marked) old_side_lines_.insert(old_side_lines_.end(), piece.begin(), piece.end());
}

namespace {

// A fast hash of a line's bytes, for finding repeated lines (equal hashes
// are compared in full): four lanes of eight bytes, then the tail, mixed.
std::size_t line_hash(std::string_view s) {
  constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, sizeof w);
    return w;
  };
  auto step = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * M;
    return h ^ (h >> 31);
  };
  std::uint64_t a = s.size(), b = a + 1, c = a + 2, d = a + 3;
  std::size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    a = step(a, word(i));
    b = step(b, word(i + 8));
    c = step(c, word(i + 16));
    d = step(d, word(i + 24));
  }
  for (; i + 8 <= s.size(); i += 8) a = step(a, word(i));
  std::uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  std::uint64_t h = step(step(step(step(a, tail), b), c), d);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return static_cast<std::size_t>(h ^ (h >> 33));
}

// Lines are read in pieces of this many, each piece on one thread.
constexpr std::size_t LINES_PER_PIECE = 250;

// What read(i, line) makes of each line, in line order, with the line's hash;
// large inputs are read on several threads.
template <class Read>
auto read_each(const std::vector<std::string_view>& lines, Read read) {
  const std::size_t n = lines.size();
  using Value = std::invoke_result_t<Read&, std::size_t, std::string_view>;
  // Not a vector of bool, whose elements share bytes between threads.
  using Slot = std::conditional_t<std::is_same_v<Value, bool>, char, Value>;
  std::pair<std::vector<Slot>, std::vector<std::size_t>> out{std::vector<Slot>(n), std::vector<std::size_t>(n)};
  auto& [parsed, hashes] = out;
  parallel::for_each_index((n + LINES_PER_PIECE - 1) / LINES_PER_PIECE, 8, [&](std::size_t piece) {
    const std::size_t end = std::min(n, (piece + 1) * LINES_PER_PIECE);
    for (std::size_t i = piece * LINES_PER_PIECE; i < end; ++i) {
      hashes[i] = line_hash(lines[i]);
      parsed[i] = read(i, lines[i]);
    }
  });
  return out;
}

}  // namespace

namespace {

// What the load order needs of one record.
struct OrderKey {
  std::int64_t ts;
  std::uint64_t us;
  EventOp op;
  std::string_view id;  // for adds, replies, status changes and edits
  std::size_t id_hash = 0;  // id_hash(id)
};

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// Positions found by their id: a table of positions probed from the id's
// hash, where id_at(p) is the id of position p (the ids stay in place). Each
// slot keeps a part of its id's hash, so that an id is looked at only when
// that part matches. The hash given with an id must be id_hash(id).
template <class IdAt>
class IdTable {
 public:
  IdTable(std::size_t n, IdAt id_at) : id_at_(id_at) {
    std::size_t size = 16;
    while (size < n + n / 2) size *= 2;
    slots_.assign(size, Slot{});
  }
  // The position held for `id`, or `p` (which must have that id) held now;
  // and whether it was held now.
  std::pair<std::size_t, bool> try_emplace(std::string_view id, std::size_t hash, std::size_t p) {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.at == 0) {
        slot = {static_cast<std::uint32_t>(p + 1), tag};
        return {p, true};
      }
      if (slot.tag == tag && id_at_(slot.at - 1) == id) return {slot.at - 1, false};
    }
  }
  std::pair<std::size_t, bool> try_emplace(std::string_view id, std::size_t p) { return try_emplace(id, id_hash(id), p); }
  std::optional<std::size_t> find(std::string_view id, std::size_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.at == 0) return std::nullopt;
      if (slot.tag == tag && id_at_(slot.at - 1) == id) return slot.at - 1;
    }
  }

 private:
  struct Slot {
    // Position + 1; 0 is free. (A log of four billion records would not fit in memory.)
    std::uint32_t at = 0;
    std::uint32_t tag = 0;  // the hash's high half
  };
  std::size_t mask() const { return slots_.size() - 1; }
  IdAt id_at_;
  std::vector<Slot> slots_;
};

bool is_follow_up(EventOp op) { return op == EventOp::Reply || op == EventOp::Status || op == EventOp::Edit; }

// The load order of records given by their keys (in reading order): positions into `keys`.
std::vector<std::size_t> order_of(std::span<const OrderKey> keys) {
  const std::size_t n = keys.size();
  // Sort positions, not the (large) records: by "ts", then "ts_us", then
  // reading order, which makes the sort stable. A log written in time order
  // is mostly sorted already.
  struct Key {
    std::int64_t ts;
    std::uint64_t us;
    std::size_t at;
  };
  std::vector<Key> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = {keys[i].ts, keys[i].us, i};
  auto before = [](const Key& a, const Key& b) {
    if (a.ts != b.ts) return a.ts < b.ts;
    if (a.us != b.us) return a.us < b.us;
    return a.at < b.at;
  };
  if (!std::is_sorted(sorted.begin(), sorted.end(), before)) std::sort(sorted.begin(), sorted.end(), before);
  auto at = [&](std::size_t pos) -> const OrderKey& { return keys[sorted[pos].at]; };

  // The first add of each id in sorted order: the one the fold keeps.
  IdTable first_add(n, [&](std::size_t pos) { return at(pos).id; });
  for (std::size_t i = 0; i < n; ++i)
    if (at(i).op == EventOp::Add) first_add.try_emplace(at(i).id, at(i).id_hash, i);

  std::vector<std::size_t> order;  // record positions, in emitting order
  order.reserve(n);
  std::vector<char> emitted(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    if (emitted[j]) continue;
    const OrderKey& e = at(j);
    if (is_follow_up(e.op)) {
      if (auto k = first_add.find(e.id, e.id_hash); k && *k > j && !emitted[*k] && at(*k).ts == e.ts) {
        order.push_back(sorted[*k].at);
        emitted[*k] = 1;
      }
    }
    order.push_back(sorted[j].at);
    emitted[j] = 1;
  }
  return order;
}

}  // namespace

std::vector<char> LineReader::first_seen(const std::vector<std::size_t>& hashes) {
  // A line stays seen even when it does not read, so its repeats are skipped too.
  std::vector<char> fresh(lines_.size());
  auto put = [&](std::vector<Seen>& table, const Seen& line) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = line.hash & mask;; i = (i + 1) & mask) {
      Seen& slot = table[i];
      if (slot.line.data() == nullptr) {
        slot = line;
        return true;
      }
      if (slot.hash == line.hash && slot.line == line.line) return false;
    }
  };
  std::size_t size = std::max<std::size_t>(seen_.size(), 16);
  const std::size_t most = seen_count_ + lines_.size();
  while (size < most + most / 2) size *= 2;
  if (size != seen_.size()) {
    std::vector<Seen> bigger(size);
    for (const Seen& line : seen_)
      if (line.line.data() != nullptr) put(bigger, line);
    seen_ = std::move(bigger);
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    fresh[i] = put(seen_, Seen{lines_[i], hashes[i]});
    seen_count_ += fresh[i];
  }
  return fresh;
}

std::vector<LoggedEvent> LineReader::take() {
  // Each line is judged alone: a torn character or a stray byte (which the
  // strict JSON reader refuses) costs only its own line. The records are made
  // in place, and those of lines that read and were not seen before are then
  // closed up in their order.
  std::vector<LoggedEvent> out(lines_.size());
  auto [read, hashes] = read_each(lines_, [&](std::size_t i, std::string_view line) {
    auto record = LoggedEvent::from_line(line);
    if (!record) return false;
    out[i] = std::move(*record);
    return true;
  });
  const std::vector<char> fresh = first_seen(hashes);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!read[i] || !fresh[i]) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  lines_.clear();
  return out;
}

std::vector<Comment> LineReader::take_comments(const std::function<void(std::span<const Comment* const>)>& adds_read) {
  const std::size_t n = lines_.size();
  // Each add makes its comment in the place of its line; the replies, status
  // changes and edits are kept by the piece of lines they were read in.
  std::vector<Comment> made;
  made.reserve(n);
  // The comments are many and large, and the first touch of their fresh
  // room is what costs: it is made (empty comments, a piece at a time) on a
  // thread of its own while the lines are parsed, and an add waits, once
  // parsed, until its place is ready. The room never moves (it was reserved).
  Comment* const room = made.data();
  std::atomic<std::size_t> ready{0};
  auto make_room = [&made, &ready, n] {
    constexpr std::size_t PER_STEP = 512;
    for (std::size_t end = 0; end < n;) {
      end = std::min(n, end + PER_STEP);
      made.resize(end);
      ready.store(end, std::memory_order_release);
    }
  };
  std::optional<std::jthread> maker;
  try {
    maker.emplace(make_room);
  } catch (const std::system_error&) {
    make_room();
  }
  std::vector<std::vector<Event>> follow((n + LINES_PER_PIECE - 1) / LINES_PER_PIECE);
  // The ids are copied beside the rest of what the order and the fold look
  // up (several times), while each comment is at hand: the comments lie far
  // apart. A longer id than fits (no writer makes one) is looked up where it is.
  constexpr std::size_t ID_ROOM = 15;
  struct Read {
    std::int64_t ts = 0;
    std::uint64_t us = 0;
    EventOp op = EventOp::Add;
    bool ok = false;
    bool id_kept = false;      // whether the id fits in `id`
    std::uint8_t id_size = 0;  // of `id`
    char id[ID_ROOM] = {};
    std::size_t id_hash = 0;  // of the id, kept or not
    std::size_t follow_at = 0;  // its place in follow[line / LINES_PER_PIECE]
  };
  auto [read, hashes] = read_each(lines_, [&](std::size_t i, std::string_view line) {
    auto record = LoggedEvent::from_line(line);
    if (!record) return Read{};
    Event& event = record->event;
    Read r{event.ts(), record->ts_us.value_or(0), event.op(), true};
    auto keep_id = [&](std::string_view id) {
      r.id_hash = id_hash(id);
      if (id.size() > ID_ROOM) return;
      r.id_kept = true;
      r.id_size = static_cast<std::uint8_t>(id.size());
      std::memcpy(r.id, id.data(), id.size());
    };
    if (auto* add = event.get_if<AddEvent>()) {
      while (ready.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      comment_from_add(room[i], std::move(*add));
      keep_id(room[i].id);
    } else if (is_follow_up(r.op)) {
      auto& mine = follow[i / LINES_PER_PIECE];
      r.follow_at = mine.size();
      mine.push_back(std::move(event));
      keep_id(mine.back().id());
    }
    return r;
  });
  maker.reset();
  if (adds_read) {
    std::vector<const Comment*> adds;
    for (std::size_t i = 0; i < n; ++i)
      if (read[i].ok && read[i].op == EventOp::Add) adds.push_back(&made[i]);
    adds_read(adds);
  }
  const std::vector<char> fresh = first_seen(hashes);
  lines_.clear();

  // The records that count (read, and not seen before), in reading order.
  std::vector<OrderKey> keys;
  std::vector<std::size_t> line_of;
  keys.reserve(n);
  line_of.reserve(n);
  auto event_at = [&](std::size_t line) -> Event& { return follow[line / LINES_PER_PIECE][read[line].follow_at]; };
  auto id_at = [&](std::size_t i) -> std::string_view {
    const Read& r = read[i];
    if (r.id_kept) return std::string_view(r.id, r.id_size);
    if (r.op == EventOp::Add) return made[i].id;
    return is_follow_up(r.op) ? std::string_view(event_at(i).id()) : std::string_view();
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!read[i].ok || !fresh[i]) continue;
    keys.push_back({read[i].ts, read[i].us, read[i].op, id_at(i), read[i].id_hash});
    line_of.push_back(i);
  }

  // The fold: the first add of each id in load order makes a comment; a
  // follow-up counts when its comment's add came before it.
  std::vector<std::size_t> comment_keys;  // the key of each comment's add
  IdTable comment_of(keys.size(), [&](std::size_t c) { return keys[comment_keys[c]].id; });
  std::vector<std::pair<std::size_t, std::size_t>> follow_ups;  // comment, key
  for (std::size_t k : order_of(keys)) {
    if (keys[k].op == EventOp::Add) {
      if (comment_of.try_emplace(keys[k].id, keys[k].id_hash, comment_keys.size()).second) comment_keys.push_back(k);
    } else if (is_follow_up(keys[k].op)) {
      if (auto c = comment_of.find(keys[k].id, keys[k].id_hash)) follow_ups.emplace_back(*c, k);
    }
  }
  // The comments in their order: closed up in place when no comment comes
  // from a place already filled (so in a log written in time order), else
  // moved into a new list.
  bool in_place = true;
  for (std::size_t c = 0; c < comment_keys.size() && in_place; ++c) in_place = line_of[comment_keys[c]] >= c;
  std::vector<Comment> comments;
  if (in_place) {
    for (std::size_t c = 0; c < comment_keys.size(); ++c)
      if (const std::size_t from = line_of[comment_keys[c]]; from != c) made[c] = std::move(made[from]);
    made.resize(comment_keys.size());
    comments = std::move(made);
  } else {
    comments.reserve(comment_keys.size());
    for (std::size_t k : comment_keys) comments.push_back(std::move(made[line_of[k]]));
  }
  for (const auto& [c, k] : follow_ups) apply_follow_up(comments[c], std::move(event_at(line_of[k])));
  return comments;
}

namespace {

// The id of an add line as writers begin it, found without reading the rest
// of the line: the line holds the whole object (it ends it), and the id is
// plain text. None when the line does not begin so.
std::optional<std::string_view> written_add_id(std::string_view line) {
  constexpr std::string_view HEAD = R"({"op":"add","id":")";
  if (!line.starts_with(HEAD) || !line.ends_with('}')) return std::nullopt;
  const std::size_t from = HEAD.size();
  for (std::size_t i = from; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '"') return line.substr(from, i - from);
    if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> load_order(const std::vector<LoggedEvent>& records) {
  std::vector<OrderKey> keys(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Event& e = records[i].event;
    keys[i] = {e.ts(), records[i].ts_us.value_or(0), e.op(), e.id(), id_hash(e.id())};
  }
  return order_of(keys);
}

std::vector<Event> order_events(std::vector<LoggedEvent> records) {
  const std::vector<std::size_t> order = load_order(records);
  std::vector<Event> out;
  out.reserve(order.size());
  for (std::size_t at : order) out.push_back(std::move(records[at].event));
  return out;
}

namespace {

// The warning for lines left out of a file for their length.
std::string long_lines_text(const fs::path& path, std::size_t count) {
  return fmt::format("skipped {} of {} as broken: longer than {} MiB", count == 1 ? std::string("a line") : fmt::format("{} lines", count),
                     path.string(), MAX_LINE_BYTES >> 20);
}

// What a review is read from, each file as read_files' reader makes it:
// every worktree's spool copies, then the log.
template <class Read>
struct LogFiles {
  std::vector<Read> spools;
  Read log;
};

std::size_t long_lines_of(const MappedReviewText& t) { return t.rest.long_lines; }
template <class Read>
std::size_t long_lines_of(const Read& t) {
  return t.long_lines;
}

// Reads the files of a review with read_file(path), which returns what it
// made of the file (with its count of long lines) or the error of opening
// or reading it.
template <class ReadFile>
auto read_files(const ReviewStore& store, ReadFile read_file)
    -> Result<LogFiles<typename std::invoke_result_t<ReadFile&, const fs::path&>::value_type>> {
  using Read = typename std::invoke_result_t<ReadFile&, const fs::path&>::value_type;
  const std::string name = store.file_name();
  const git::Repo& repo = store.repo;
  const fs::path& log_path = store.log_path;
  // The spools are read before the log: an import first moves a spool aside
  // and appends its lines to the log before removing it, so reading in this
  // order sees every line in at least one place.
  std::vector<Read> spool_reads;
  for (const fs::path& folder : worktree_dirs(repo)) {
    fs::path dir = spool_dir(folder);
    std::vector<Read> found;
    // What was passed over, told only for a spool that is this person's.
    std::vector<std::string> warnings;
    auto take = [&](const fs::path& path) {
      auto read = read_file(path);
      if (!read) {
        // A missing or unreadable spool gives nothing; one that is no
        // regular file is said to be refused.
        if (read.error().sys_errno() == 0)
          warnings.push_back(fmt::format("skipped {}: {}", path.string(), read.error().to_string()));
        return;
      }
      if (const std::size_t n = long_lines_of(*read); n > 0) warnings.push_back(long_lines_text(path, n));
      found.push_back(std::move(*read));
    };
    take(dir / name);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      if (found.empty() && warnings.empty()) continue;
    } else {
      std::vector<fs::path> asides;
      for (const auto& entry : it) {
        std::string entry_name = entry.path().filename().string();
        if (is_aside_name(entry_name, name)) asides.push_back(entry.path());
      }
      std::sort(asides.begin(), asides.end());
      for (const auto& p : asides) take(p);
    }
    if (found.empty() && warnings.empty()) continue;
    // A spool that git tracks came with the repository's content; it is not
    // this person's review.
    auto tracked = tracked_spool_names(folder);
    if (!tracked || tracked->count(name)) continue;
    for (const auto& w : warnings) warn(w);
    for (auto& t : found) spool_reads.push_back(std::move(t));
  }

  Read log_read{};
  if (auto read = read_file(log_path)) {
    if (const std::size_t n = long_lines_of(*read); n > 0) warn(long_lines_text(log_path, n));
    log_read = std::move(*read);
  } else if (read.error().sys_errno() != ENOENT) {
    return fail(read.error().context(fmt::format("reading {}", log_path.string())));
  }
  return LogFiles<Read>{std::move(spool_reads), std::move(log_read)};
}

// The texts a review is read from: large ones mapped, unless `copied`.
using LogTexts = LogFiles<MappedReviewText>;

std::function<void(bool)> g_files_read_hook;

Result<LogTexts> read_texts(const ReviewStore& store, bool copied) {
  LogTexts texts = VT_TRY(read_files(store, [copied](const fs::path& path) -> Result<MappedReviewText> {
    if (!copied) return map_review_file(path);
    MappedReviewText read;
    read.rest = VT_TRY(read_review_file(path));
    return read;
  }));
  if (g_files_read_hook) g_files_read_hook(copied);
  return texts;
}

// Whether a mapped text lost bytes while it was read.
bool damaged(const LogTexts& texts) {
  if (texts.log.damaged()) return true;
  return std::any_of(texts.spools.begin(), texts.spools.end(), [](const auto& t) { return t.damaged(); });
}

// What parse(texts) makes of the review's texts. When a mapped text lost
// bytes while it was read, that is thrown away and the texts are read again,
// copied (which no other process can cut short).
template <class Parse>
auto parse_texts(const ReviewStore& store, Parse parse) -> Result<std::invoke_result_t<Parse&, const LogTexts&>> {
  {
    const LogTexts texts = VT_TRY(read_texts(store, false));
    auto made = parse(texts);
    if (!damaged(texts)) return made;
  }
  const LogTexts texts = VT_TRY(read_texts(store, true));
  return parse(texts);
}

// The ids of the add lines of a file of the review, in reading order, and
// its lines left out for their length. The file is read a piece at a time
// into one buffer, never held whole: only the ids are kept.
struct FileIds {
  std::vector<std::string> ids;
  std::size_t long_lines = 0;
};

// The id an add line gives: that of a line in the writers' form, found
// without reading the whole line (a broken line among them only adds an id
// to steer clear of), and that of any other line as add_id reads it.
std::optional<std::string> add_id_of(std::string_view line) {
  if (auto id = written_add_id(line)) return std::string(*id);
  return LoggedEvent::add_id(line);
}

Result<FileIds> read_file_ids(const fs::path& path, std::size_t max_line = MAX_LINE_BYTES) {
  const int fd = VT_TRY(open_review_file(path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  FileIds out;
  // The lines as split_lines cuts them, the over-long ones (line feed not
  // counted) left out and counted as read_review_file does.
  auto take = [&](std::string_view line) {
    if (line.size() > max_line) {
      ++out.long_lines;
      return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto id = add_id_of(line)) out.ids.push_back(std::move(*id));
  };
  constexpr std::size_t PIECE = 1 << 20;
  std::string buffer(PIECE, '\0');
  std::size_t held = 0;     // bytes of a line not yet ended, at the buffer's start
  bool skipping = false;    // in the rest of a line already left out
  for (;;) {
    if (buffer.size() - held < PIECE) buffer.resize(held + PIECE);
    const ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (got == 0) break;
    const std::string_view bytes(buffer.data(), held + static_cast<std::size_t>(got));
    std::size_t from = 0;
    for (std::size_t nl; (nl = bytes.find('\n', from)) != std::string_view::npos; from = nl + 1) {
      if (skipping) {
        skipping = false;
        continue;
      }
      take(bytes.substr(from, nl - from));
    }
    held = bytes.size() - from;
    if (skipping) {
      held = 0;
    } else if (held > max_line) {
      // Longer than any line kept: left out now, and its rest as it comes.
      ++out.long_lines;
      skipping = true;
      held = 0;
    }
    if (held > 0 && from > 0) std::memmove(buffer.data(), buffer.data() + from, held);
  }
  if (!skipping && held > 0) take(std::string_view(buffer.data(), held));
  return out;
}

// The lines of the log, then of the spools.
LineReader lines_of(const LogTexts& texts, bool watch_old_side = false) {
  LineReader reader;
  if (watch_old_side) reader.watch_old_side();
  auto read = [&](const MappedReviewText& t) {
    reader.read(t.mapped);
    reader.read(t.rest.text);
  };
  read(texts.log);
  for (const auto& t : texts.spools) read(t);
  return reader;
}

}  // namespace

void set_files_read_hook(std::function<void(bool copied)> hook) { g_files_read_hook = std::move(hook); }

Result<std::vector<Event>> ReviewStore::load_events() const {
  return parse_texts(*this, [](const LogTexts& texts) {
    LineReader reader = lines_of(texts);
    return order_events(reader.take());
  });
}

Result<std::vector<LoggedEvent>> read_records(const ReviewStore& store) {
  return parse_texts(store, [](const LogTexts& texts) { return lines_of(texts).take(); });
}

Result<std::vector<Comment>> ReviewStore::comments() const { return comments({}, {}); }

Result<std::vector<Comment>> ReviewStore::comments(
    const std::function<void(std::span<const Comment* const>)>& adds_read) const {
  return comments({}, adds_read);
}

namespace {

std::vector<Comment> comments_of(const LogTexts& texts,
                                 const std::function<void(std::span<const Comment* const>)>& old_side_seen,
                                 const std::function<void(std::span<const Comment* const>)>& adds_read) {
  LineReader reader = lines_of(texts, static_cast<bool>(old_side_seen));
  if (old_side_seen) {
    // The few marked lines are read now, alone, so that the caller can start
    // on them while the rest is parsed.
    std::vector<Comment> seen;
    seen.reserve(reader.old_side_lines().size());
    for (std::string_view line : reader.old_side_lines()) {
      auto record = LoggedEvent::from_line(line);
      if (!record) continue;
      auto* add = record->event.get_if<AddEvent>();
      if (!add || add->side != Side::Old) continue;
      comment_from_add(seen.emplace_back(), std::move(*add));
    }
    std::vector<const Comment*> pointers;
    pointers.reserve(seen.size());
    for (const Comment& c : seen) pointers.push_back(&c);
    old_side_seen(pointers);
  }
  return reader.take_comments(adds_read);
}

}  // namespace

Result<std::vector<Comment>> ReviewStore::comments(
    const std::function<void(std::span<const Comment* const>)>& old_side_seen,
    const std::function<void(std::span<const Comment* const>)>& adds_read) const {
  return parse_texts(*this, [&](const LogTexts& texts) { return comments_of(texts, old_side_seen, adds_read); });
}

Result<std::vector<std::string>> ReviewStore::comment_ids() const {
  LogFiles<FileIds> files = VT_TRY(read_files(*this, [](const fs::path& path) { return read_file_ids(path); }));
  // The log's ids, then the spools', each id once.
  std::vector<std::string> all = std::move(files.log.ids);
  for (FileIds& spool : files.spools)
    all.insert(all.end(), std::make_move_iterator(spool.ids.begin()), std::make_move_iterator(spool.ids.end()));
  std::vector<char> fresh(all.size());
  IdTable first(all.size(), [&](std::size_t i) { return std::string_view(all[i]); });
  for (std::size_t i = 0; i < all.size(); ++i) fresh[i] = first.try_emplace(all[i], i).second;
  std::vector<std::string> out;
  out.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (fresh[i]) out.push_back(std::move(all[i]));
  return out;
}

}  // namespace review
