/*
 * Finds where review comments now stand in their files, and turns comments, commits and file
 * histories into JSON. A comment leads to a side (the work tree, or the old side of its resolved
 * target), the side and path lead to a text, and a placer finds the comment's lines in it.
 * CommentLocator caches resolved sides and texts between these steps. Its read_ahead may start the
 * git work early, and the next locate_all collects the result, groups the comments by text and
 * places the groups in parallel. Places are matched to comments by position when the JSON is
 * written.
 */
#include "cli/records_json.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "base/parallel.h"
#include "base/utf8.h"
#include "cli/json_output.h"
#include "cli/texts.h"
#include "git/log_commits.h"
#include "git/objects.h"
#include "review/threads.h"
#include "target/parse.h"

namespace cli {

namespace {

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// ---- Comments ----

std::optional<std::string> side_file_bytes(const git::Repo& repo, const target::SideSource& side,
                                           std::string_view path) {
  switch (side.kind) {
    case target::SideSource::Kind::Index:
      return git::index_blob(repo, path);
    case target::SideSource::Kind::Worktree:
      return git::read_worktree_file(repo, path);
    case target::SideSource::Kind::Commit:
      // The empty tree holds no files, and an id that starts with a dash could be taken for an
      // option by git, so these count as a file that isn't there.
      if (side.id == target::EMPTY_TREE || side.id.empty() || side.id.front() == '-') return std::nullopt;
      return git::blob_at(repo, side.id, path);
  }
  return std::nullopt;
}

namespace {

// Only lowercase digits count, as git prints object ids that way, and an empty text is not hex.
bool is_hex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The blobs named by `names` (as cat-file takes them), read by one
// "git cat-file --batch": none for a name that is missing or no blob; none
// at all when git's answer can't be read.
std::optional<std::vector<std::optional<std::string>>> batch_blobs(const git::Repo& repo,
                                                                   std::span<const std::string> names) {
  // Each name takes one line of input, so a name with a line feed in it would be read as two
  // requests and shift the answers after it. The caller has to keep such names out.
  std::string input;
  for (const std::string& name : names) {
    input += name;
    input += '\n';
  }
  auto out = git::run_with_input(repo, {"cat-file", "--batch"}, std::move(input));
  if (!out) return std::nullopt;
  std::vector<std::optional<std::string>> blobs(names.size());
  std::string_view rest = *out;
  // Git answers in the order of the requests, so each round must use up exactly one answer from
  // rest. Leaving bytes behind would make the next header start in the wrong place.
  for (auto& blob : blobs) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view header = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    // "<id> <type> <size>", then the bytes and a line feed; any other header
    // ("<name> missing", "<name> ambiguous") comes alone. A name always
    // holds a colon, so it never reads as an id.
    const std::size_t s1 = header.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : header.find(' ', s1 + 1);
    // A header with an object has exactly two spaces and starts with an id. The hex test matters
    // for paths with spaces: ":0:a b.txt missing" also has two, but its first word ":0:a" is not
    // hex. Such an answer has no bytes after it, so the entry stays empty and nothing more is
    // skipped.
    if (s2 == std::string_view::npos || header.find(' ', s2 + 1) != std::string_view::npos ||
        !is_hex(header.substr(0, s1)))
      continue;
    const std::string_view type = header.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view size_text = header.substr(s2 + 1);
    std::size_t size = 0;
    // At most 18 digits keep the number below 10^18, so neither the sum below nor size + 1
    // overflows a 64-bit size. A size that can't be read spoils the whole batch, because the start
    // of the next answer is then unknown.
    if (size_text.empty() || size_text.size() > 18 || size_text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    for (char c : size_text) size = size * 10 + static_cast<std::size_t>(c - '0');
    // The end is found by the size, not by a search, since the contents may hold line feeds
    // themselves. The line feed expected after them confirms that the position is still right.
    if (rest.size() < size + 1 || rest[size] != '\n') return std::nullopt;
    // A path that names a folder is answered with a tree. Its bytes are not kept, but they still
    // have to be skipped below.
    if (type == "blob") blob.emplace(rest.substr(0, size));
    rest.remove_prefix(size + 1);
  }
  return blobs;
}

}  // namespace

// The result has one entry for each file, in the order of files. An entry is empty when the file
// isn't there or couldn't be read.
std::vector<std::optional<std::string>> side_files_bytes(
    const git::Repo& repo, std::span<const std::tuple<std::string, target::SideSource::Kind, std::string>> files) {
  std::vector<std::optional<std::string>> out(files.size());
  // What git holds is asked in one batch; work-tree files are read here,
  // and a path that a batch line can't carry is asked alone.
  std::vector<std::string> names;
  // asked[k] is the position in files of names[k]. With a work-tree file first and two index files
  // after it, asked is {1, 2} and the first blob goes to out[1].
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [path, kind, id] = files[i];
    const target::SideSource side{kind, id};
    if (kind == target::SideSource::Kind::Worktree || path.find('\n') != std::string::npos) {
      out[i] = side_file_bytes(repo, side, path);
    } else if (kind == target::SideSource::Kind::Index) {
      // In git's syntax ":0:path" is the index entry at stage 0, the one without a merge conflict.
      names.push_back(":0:" + path);
      asked.push_back(i);
    } else if (!(id == target::EMPTY_TREE || id.empty() || id.front() == '-')) {
      names.push_back(id + ":" + path);
      asked.push_back(i);
    }
  }
  if (names.empty()) return out;
  // Single missing files don't lead to the slower way below. It is used only when the batch as a
  // whole failed or couldn't be parsed.
  if (auto blobs = batch_blobs(repo, names)) {
    for (std::size_t k = 0; k < asked.size(); ++k) out[asked[k]] = std::move((*blobs)[k]);
    return out;
  }
  // A git run each, which mostly waits: many are read at once.
  parallel::for_each_index(asked.size(), 16, [&](std::size_t k) {
    const auto& [path, kind, id] = files[asked[k]];
    // Each k writes an element of its own, and out is not resized meanwhile, so the threads need
    // no lock.
    out[asked[k]] = side_file_bytes(repo, target::SideSource{kind, id}, path);
  });
  return out;
}

// Where the text a comment is placed in comes from.
struct CommentLocator::Source {
  // A Source only borrows its side and path, which must outlive it. For old sides this relies on
  // old_sides_ leaving its elements in place while others are added.
  const target::SideSource* side;  // the work tree's, or one of old_sides_
  std::string_view path;
};

// One file text, decoded, with its lines cut once for all the comments on it.
struct CommentLocator::Text {
  // Side and path are copies, because a Text may be kept in last_ after the Source it was made
  // from is gone.
  target::SideSource side;
  std::string path;
  std::optional<std::string> text;
  std::optional<anchor::TextPlacer> placer;

  Text(const Source& source, std::optional<std::string> bytes) : side(*source.side), path(source.path) {
    if (!bytes) return;
    // Bytes that are not valid UTF-8 are decoded with replacements, so such a file can still be
    // searched. The placer is then built from text, since bytes may have been moved from. Without
    // bytes there is no placer, and place finds nothing.
    text = utf8::valid(*bytes) ? std::move(*bytes) : utf8::lossy(*bytes);
    placer.emplace(*text);
  }
  // Compares by value, so an equal side held at another address still matches.
  bool is(const Source& source) const { return side == *source.side && path == source.path; }
  std::optional<anchor::Relocation> place(const review::Comment& comment) {
    if (!placer) return std::nullopt;
    return placer->place(comment);
  }
};

// Old-side texts read ahead of a listing: the old side of each target, and
// the bytes of each file on each of those sides.
struct CommentLocator::ReadAhead {
  struct Found {
    // An empty side records a target that didn't resolve, so that it isn't tried again.
    std::vector<std::pair<std::string, std::optional<target::SideSource>>> sides;  // by target text
    TextsRead texts;
  };
  std::optional<parallel::Later<std::function<Found()>>> reading;
};

CommentLocator::CommentLocator(const git::Repo& repo) : repo_(repo) {}
// Defined here, where Text is complete, because deleting what last_ owns needs the whole type.
CommentLocator::~CommentLocator() = default;

// The sides stand at the positions of their targets, empty where resolving failed. It leaves
// old_sides_ alone, so storing the result is up to the caller.
std::vector<std::optional<target::SideSource>> CommentLocator::resolve_each(std::span<const std::string> targets) const {
  std::vector<std::optional<target::SideSource>> sides(targets.size());
  parallel::for_each_index(targets.size(), 4, [&](std::size_t i) {
    auto resolved = target::resolve(target::parse(targets[i]), repo_);
    if (resolved) sides[i] = resolved->old_side;
  });
  return sides;
}

// Only starts the reading and doesn't wait for it; locate_all collects what it found. New-side
// comments are passed over, as their texts come from the work tree.
void CommentLocator::read_ahead(std::span<const review::Comment* const> comments) {
  // Each target is resolved once, then each file read once on each side.
  std::vector<std::string> targets;
  std::vector<std::pair<std::size_t, std::string_view>> files;  // a target's position, a path
  for (const review::Comment* c : comments) {
    if (c->side == review::Side::New) continue;
    std::string text = c->target.value_or("branch");
    // Turns a target text into its position in targets, adding it when new: "main", "branch",
    // "main" become 0, 1, 0.
    const auto at = static_cast<std::size_t>(std::find(targets.begin(), targets.end(), text) - targets.begin());
    if (at == targets.size()) targets.push_back(std::move(text));
    files.emplace_back(at, c->file);
  }
  if (targets.empty()) return;
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  // The paths so far are views into the comments. They are copied because the reading may go on
  // after this call, when the comments may be gone.
  std::vector<std::pair<std::size_t, std::string>> paths(files.begin(), files.end());
  // Shared ownership lets the lambda below be copied, which std::function asks of what it holds.
  std::shared_ptr<ReadAhead> earlier = std::move(ahead_);
  ahead_ = std::make_shared<ReadAhead>();
  // The work uses this, so the locator must stay alive and in place until it is done.
  ahead_->reading.emplace([this, earlier, targets = std::move(targets), paths = std::move(paths)] {
    // What an earlier call found is kept, and only the rest is asked.
    ReadAhead::Found found;
    // Waiting for the earlier reading happens inside the new one, so calling read_ahead again
    // doesn't hold up its caller.
    if (earlier) found = earlier->reading->get();
    std::vector<std::optional<target::SideSource>> sides(targets.size());
    std::vector<std::string> unresolved;
    std::vector<std::size_t> unresolved_at;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      auto known = std::find_if(found.sides.begin(), found.sides.end(), [&](const auto& s) { return s.first == targets[i]; });
      if (known != found.sides.end()) {
        sides[i] = known->second;
      } else {
        unresolved.push_back(targets[i]);
        unresolved_at.push_back(i);
      }
    }
    auto resolved = resolve_each(unresolved);
    for (std::size_t k = 0; k < unresolved.size(); ++k) {
      // The side is copied here first, because the next line moves it away.
      sides[unresolved_at[k]] = resolved[k];
      found.sides.emplace_back(std::move(unresolved[k]), std::move(resolved[k]));
    }
    std::vector<TextKey> keys;
    for (const auto& [at, path] : paths)
      if (const auto& side = sides[at]; side && !found.texts.contains(std::tuple(path, side->kind, side->id)))
        keys.emplace_back(path, side->kind, side->id);
    std::sort(keys.begin(), keys.end());
    // The paths were unique for each target, but two targets may resolve to the same old side, so
    // the same key can turn up twice.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::optional<std::string>> bytes = side_files_bytes(repo_, keys);
    // Files that weren't found are stored too, with empty bytes, so a later reading sees their
    // keys and doesn't ask again.
    for (std::size_t i = 0; i < keys.size(); ++i) found.texts.emplace(std::move(keys[i]), std::move(bytes[i]));
    return found;
  });
}

std::optional<CommentLocator::Source> CommentLocator::source_of(const review::Comment& comment) {
  // Static, so that the pointer in a Source stays valid after the call returns.
  static const target::SideSource WORKTREE = target::SideSource::worktree();
  if (comment.side == review::Side::New) return Source{&WORKTREE, comment.git_file()};
  const std::string text = comment.target.value_or("branch");
  auto it = old_sides_.find(text);
  if (it == old_sides_.end()) {
    auto resolved = target::resolve(target::parse(text), repo_);
    // A failed resolve is stored as an empty side, so other comments with the same target don't
    // repeat the work.
    it = old_sides_.emplace(text, resolved ? std::optional(resolved->old_side) : std::nullopt).first;
  }
  if (!it->second) return std::nullopt;
  return Source{&*it->second, comment.git_file()};
}

// Keeps just the last text. Comments that come grouped by file share one read, while a change of
// file or side between two comments means reading again.
std::optional<anchor::Relocation> CommentLocator::locate(const review::Comment& comment) {
  auto source = source_of(comment);
  if (!source) return std::nullopt;
  if (!last_ || !last_->is(*source))
    last_ = std::make_unique<Text>(*source, side_file_bytes(repo_, *source->side, source->path));
  return last_->place(comment);
}

std::vector<std::optional<anchor::Relocation>> CommentLocator::locate_all(std::span<const review::Comment> comments) {
  std::vector<std::size_t> all(comments.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return locate_all(comments, all);
}

// The result follows picked, not comments: with picked {4, 1}, the first place is that of
// comments[4]. The numbers in files follow picked as well, and they are worked out here when the
// caller gives none.
std::vector<std::optional<anchor::Relocation>> CommentLocator::locate_all(std::span<const review::Comment> comments,
                                                                          std::span<const std::size_t> picked,
                                                                          std::span<const std::uint32_t> files) {
  std::vector<std::optional<anchor::Relocation>> out(picked.size());
  std::vector<std::uint32_t> ranked;
  // files becomes a view of ranked, which therefore has to live as long as the placing does.
  if (files.empty() && !picked.empty()) files = ranked = file_ranks(comments, picked);
  // The old-side comments (their targets resolved, then their texts read
  // from git) are placed on a thread of their own while the new-side
  // comments are placed in the work tree's files.
  std::vector<std::size_t> old_side;
  for (std::size_t k = 0; k < picked.size(); ++k)
    if (comments[picked[k]].side != review::Side::New) old_side.push_back(k);
  // Runs beside the new-side placing. For new-side comments source_of returns before it reaches
  // old_sides_, so only this thread uses that map in the meantime.
  auto place_old = [&] {
    if (ahead_) {
      ReadAhead::Found found = ahead_->reading->get();
      ahead_.reset();
      // A side that is already known stays as it is; try_emplace adds only targets not seen
      // before.
      for (auto& [text, side] : found.sides) old_sides_.try_emplace(std::move(text), std::move(side));
      texts_read_ = std::move(found.texts);
    }
    // Targets that nothing has resolved yet are resolved here together. Otherwise source_of would
    // resolve them one after the other while grouping.
    std::vector<std::string> targets;
    for (std::size_t k : old_side) {
      std::string text = comments[picked[k]].target.value_or("branch");
      if (!old_sides_.contains(text) && std::find(targets.begin(), targets.end(), text) == targets.end())
        targets.push_back(std::move(text));
    }
    auto sides = resolve_each(targets);
    for (std::size_t i = 0; i < targets.size(); ++i) old_sides_.emplace(std::move(targets[i]), std::move(sides[i]));
    place_side(comments, picked, old_side, files, out);
    return true;
  };
  std::optional<parallel::Later<decltype(place_old)>> old_placed;
  if (!old_side.empty()) old_placed.emplace(place_old);
  std::vector<std::size_t> new_side;
  new_side.reserve(picked.size() - old_side.size());
  for (std::size_t k = 0; k < picked.size(); ++k)
    if (comments[picked[k]].side == review::Side::New) new_side.push_back(k);
  place_side(comments, picked, new_side, files, out);
  // Must come before the return: until then the other thread still writes to out and reads
  // old_side and files.
  if (old_placed) old_placed->get();
  return out;
}

// The comments in these must all be new-side or all old-side, since the first one decides how the
// texts are fetched. Places go to out by position in picked, so two calls with separate positions
// never write the same element.
void CommentLocator::place_side(std::span<const review::Comment> comments, std::span<const std::size_t> picked,
                                std::span<const std::size_t> these, std::span<const std::uint32_t> files,
                                std::vector<std::optional<anchor::Relocation>>& out) {
  // The comments grouped by the text they are placed in (its side and path),
  // each group in the comments' order.
  struct Group {
    Source source;
    std::vector<std::size_t> members;  // positions into `picked`
  };
  std::vector<Group> groups;
  std::vector<std::size_t> worktree_groups;  // by the number of the file (+ 1; 0 is none)
  std::map<std::tuple<std::string_view, target::SideSource::Kind, std::string_view>, std::size_t> other_groups;
  for (std::size_t k : these) {
    const review::Comment& c = comments[picked[k]];
    auto source = source_of(c);
    // A target that can't be resolved leaves the comment's place empty.
    if (!source) continue;
    std::size_t g = groups.size();
    if (source->side->is_worktree()) {
      // The file numbers stand in for comparing paths, so equal numbers must mean the same file.
      // With two groups so far and file number 3, the table grows to 4 entries, entry 3 becomes 3
      // and g is 2, a new group. The next comment on that file gets 3 - 1 = 2 again and joins it.
      if (files[k] >= worktree_groups.size()) worktree_groups.resize(files[k] + 1, 0);
      if (worktree_groups[files[k]] == 0) worktree_groups[files[k]] = g + 1;
      g = worktree_groups[files[k]] - 1;
    } else {
      // For a known key try_emplace changes nothing and gives the group stored earlier. Only a new
      // key keeps g equal to groups.size(), which is the sign to add a group.
      g = other_groups.try_emplace({source->path, source->side->kind, source->side->id}, g).first->second;
    }
    if (g == groups.size()) groups.push_back({*source, {}});
    groups[g].members.push_back(k);
  }
  // Each text is read, and its comments placed, by whichever of a few
  // threads is free.
  const bool old = !these.empty() && comments[picked[these.front()]].side != review::Side::New;
  // The old-side texts not read ahead are read now, all in one git run.
  if (old) {
    std::vector<TextKey> missing;
    for (const Group& group : groups) {
      const Source& s = group.source;
      if (!texts_read_.contains(std::tuple(s.path, s.side->kind, std::string_view(s.side->id))))
        missing.emplace_back(std::string(s.path), s.side->kind, s.side->id);
    }
    std::vector<std::optional<std::string>> bytes = side_files_bytes(repo_, missing);
    // All additions to the map are made before the threads start; after that they only look up
    // entries.
    for (std::size_t i = 0; i < missing.size(); ++i) texts_read_.emplace(std::move(missing[i]), std::move(bytes[i]));
  }
  parallel::for_each_index(groups.size(), 8, [&](std::size_t g) {
    const Source& s = groups[g].source;
    // An old-side text read ahead is taken (each is one group's); others are read now.
    std::optional<std::string> bytes;
    auto ahead = old ? texts_read_.find(std::tuple(s.path, s.side->kind, std::string_view(s.side->id))) : texts_read_.end();
    if (ahead != texts_read_.end()) {
      bytes = std::move(ahead->second);
    } else {
      bytes = side_file_bytes(repo_, *s.side, s.path);
    }
    Text text(s, std::move(bytes));
    for (std::size_t k : groups[g].members) out[k] = text.place(comments[picked[k]]);
  });
}

std::optional<anchor::Relocation> locate_comment(const git::Repo& repo, const review::Comment& comment) {
  return CommentLocator(repo).locate(comment);
}

// The key "current" is written only when a place was found, so a reader has to allow for its
// absence.
Json comment_json(const review::Comment& comment, const std::optional<anchor::Relocation>& place) {
  Json j = review::to_json(comment);
  if (place) {
    Json current = Json::object();
    current["line"] = place->line;
    current["end_line"] = place->end_line;
    current["placement"] = std::string(anchor::name(place->placement));
    j["current"] = std::move(current);
  }
  return j;
}

std::vector<PlacedThread> place_threads(std::span<const review::Comment> threads, const git::Repo& repo) {
  std::vector<PlacedThread> out;
  out.reserve(threads.size());
  auto places = CommentLocator(repo).locate_all(threads);
  for (std::size_t i = 0; i < threads.size(); ++i) out.emplace_back(threads[i], places[i]);
  return out;
}

// Works from places found before, so it reads no files, unlike placed_threads_json, which finds
// them itself.
Json threads_json(std::span<const PlacedThread> threads) {
  Json out = Json::array();
  for (const auto& [c, place] : threads) out.push_back(comment_json(c, place));
  return out;
}

Json placed_threads_json(std::span<const review::Comment> threads, const git::Repo& repo) {
  Json out = Json::array();
  auto places = CommentLocator(repo).locate_all(threads);
  for (std::size_t i = 0; i < threads.size(); ++i) out.push_back(comment_json(threads[i], places[i]));
  return out;
}

// No place is passed on, so these records have no "current" and no file is read for them.
Json added_comments_json(std::span<const review::Comment> comments) {
  Json out = Json::array();
  for (const review::Comment& c : comments) out.push_back(comment_json(c));
  return out;
}

Json thread_events_json(std::span<const review::Comment> threads, const git::Repo& repo) {
  Json out = Json::array();
  auto places = CommentLocator(repo).locate_all(threads);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    Json t = Json::object();
    t["comment"] = comment_json(threads[i], places[i]);
    t["events"] = Json::array();
    out.push_back(std::move(t));
  }
  return out;
}

// ---- Commits ----

std::vector<history::CommitRecord> collect_commits(const git::Repo& repo, const target::ResolvedTarget& resolved) {
  // Each id gets its own git run, which keeps the target's order. A commit that can't be read is
  // left out, so the result may be shorter than resolved.commits and positions can't be matched
  // between the two.
  std::vector<history::CommitRecord> out;
  for (const std::string& id : resolved.commits) {
    // An id is one commit: never a text git would read as an option, nor one
    // of the ref selections ("--all") that log_commits lets through.
    if (id.empty() || id.front() == '-') continue;
    // The limit of 1 stops the log at the commit itself; without it, its ancestors would follow.
    auto records = git::log_commits(repo, {id}, 1);
    if (records && !records->empty()) out.push_back(std::move(records->front()));
  }
  return out;
}

namespace {

int kind_rank(std::string_view kind) {
  if (kind == "head") return 0;
  if (kind == "branch") return 1;
  if (kind == "tag") return 2;
  return 3;
}

}  // namespace

std::vector<RefDecoration> ref_decorations(const git::RefListing& refs, std::string_view id) {
  std::vector<RefDecoration> out;
  for (const git::RefRecord& b : refs.branches) {
    if (b.id != id) continue;
    // Being the current branch is tested first and wins over being remote.
    out.push_back({b.current ? "head" : b.remote ? "remote" : "branch", b.name});
  }
  for (const git::TagRecord& t : refs.tags)
    if (t.id == id) out.push_back({"tag", t.name});
  // Remote branches were added before the tags but rank after them, hence the sort. It is stable,
  // so refs of one kind keep the order of the listing.
  std::stable_sort(out.begin(), out.end(),
                   [](const RefDecoration& a, const RefDecoration& b) { return kind_rank(a.kind) < kind_rank(b.kind); });
  return out;
}

// The text starts with a space so that it can be put right after other text: main as head and tag
// v1 give " (HEAD -> main, tag: v1)". Without refs it is empty, with no brackets.
std::string decorations_text(std::span<const RefDecoration> decorations) {
  if (decorations.empty()) return {};
  std::string out = " (";
  for (std::size_t i = 0; i < decorations.size(); ++i) {
    if (i > 0) out += ", ";
    const RefDecoration& d = decorations[i];
    if (d.kind == "head") out += "HEAD -> ";
    else if (d.kind == "tag") out += "tag: ";
    out += d.name;
  }
  out += ")";
  return out;
}

Json log_json(std::span<const history::CommitRecord> commits, const git::RefListing& refs) {
  Json out = Json::array();
  for (const history::CommitRecord& c : commits) {
    Json j = Json::object();
    j["sha"] = c.id;
    j["author"] = c.author_name;
    j["time"] = c.author_time;
    j["subject"] = c.subject;
    Json decorations = Json::array();
    // The whole ref listing is searched for each commit. One without refs gets an empty array, not
    // null.
    for (const RefDecoration& d : ref_decorations(refs, c.id)) {
      Json r = Json::object();
      r["name"] = d.name;
      r["kind"] = d.kind;
      decorations.push_back(std::move(r));
    }
    j["refs"] = std::move(decorations);
    out.push_back(std::move(j));
  }
  return out;
}

Json history_json(std::span<const history::HistoryEntry> entries, bool patch) {
  Json out = Json::array();
  for (const history::HistoryEntry& e : entries) {
    const history::CommitRecord& c = e.commit;
    Json j = Json::object();
    j["sha"] = c.id;
    Json parents = Json::array();
    for (const std::string& p : c.parents) parents.push_back(p);
    j["parents"] = std::move(parents);
    j["author"] = c.author_name;
    j["email"] = c.author_email;
    j["time"] = c.author_time;
    j["subject"] = c.subject;
    Json files = Json::array();
    for (const diff::FileDiff& f : e.files) {
      Json fj = Json::object();
      fj["path"] = f.path();
      fj["status"] = file_status_json(f.status);
      fj["additions"] = f.additions;
      fj["deletions"] = f.deletions;
      // The key is there only for renamed files, so other records have no "old_path" at all,
      // rather than a null.
      if (f.status == diff::FileStatus::renamed) fj["old_path"] = text_or_null(f.old_path);
      if (patch) fj["diff"] = file_diff_json(f);
      files.push_back(std::move(fj));
    }
    j["files"] = std::move(files);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace cli
