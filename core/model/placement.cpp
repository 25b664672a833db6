#include "model/placement.h"

#include <map>
#include <stop_token>
#include <string>
#include <tuple>
#include <unordered_map>

#include "anchor/anchor.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "git/objects.h"
#include "git/runner.h"
#include "model/contents.h"
#include "target/resolve.h"

namespace model {

Side model_side(review::Side side) { return side == review::Side::Old ? Side::Old : Side::New; }

std::optional<std::uint64_t> line_for_number(const FileModel& m, Side side, std::uint32_t number) {
  for (std::size_t i = 0; i < m.lines.size(); ++i) {
    const ModelLine& l = m.lines[i];
    if (side == Side::Old) {
      if (l.line_kind() != diff::LineKind::add && l.old_no == number) return i;
    } else {
      if (l.line_kind() != diff::LineKind::del && l.new_no == number) return i;
    }
  }
  return std::nullopt;
}

target::ResolvedTarget comment_target(const target::ResolvedTarget& review, DiffSource source, review::Side side) {
  if (review.target.kind() != target::Target::Kind::Worktree) return review;
  const bool old_side = side == review::Side::Old;
  target::ResolvedTarget copy = review;
  // The staged copy compares HEAD with the index, the unstaged one the index
  // with the work tree: their sides are what "staged" and "unstaged" resolve to.
  if (source.tag == DiffSource::Tag::Staged && !old_side) {
    copy.target = target::Target::staged();
    copy.new_side = diff::SideSource::index();
  } else if (source.tag == DiffSource::Tag::Unstaged && old_side) {
    copy.target = target::Target::unstaged();
    copy.old_side = diff::SideSource::index();
  }
  return copy;
}

std::pair<std::uint32_t, std::uint32_t> named_lines(const PlacedComment& p) {
  if (p.relocation == static_cast<std::uint8_t>(anchor::Placement::Outdated)) return {p.comment.line, p.comment.end_line};
  return p.range;
}

namespace {

// The text of a file side as comment placement reads it: invalid UTF-8
// replaced, none when the side can't be read. Comment paths come from the
// review log, which anyone can write: only plain relative paths inside the
// work tree are read, work-tree files through the bounded safe reader.
std::optional<std::string> read_side(const git::Repo& repo, const diff::SideSource& side, const std::string& path) {
  if (!git::is_safe_relative_path(path)) return std::nullopt;
  std::optional<std::string> bytes;
  switch (side.kind) {
    case diff::SideSource::Kind::Index: bytes = git::index_blob(repo, path); break;
    case diff::SideSource::Kind::Worktree: {
      auto read = git::read_worktree_side(repo, path, kMaxPlacementRead + 1);
      if (read && read->size() <= kMaxPlacementRead) bytes = std::move(*read);
      break;
    }
    case diff::SideSource::Kind::Commit:
      if (side.id == EMPTY_TREE) return std::nullopt;
      bytes = git::blob_at(repo, side.id, path);
      break;
  }
  if (!bytes) return std::nullopt;
  if (utf8::valid(*bytes)) return std::move(*bytes);
  return utf8::lossy(*bytes);
}

}  // namespace

std::vector<PlacedComment> place_comments(const git::Repo& repo, const target::ResolvedTarget& review,
                                          std::span<const FileModelPtr> files,
                                          std::span<const review::Comment> comments) {
  return place_comments(repo, review, files, std::vector<review::Comment>(comments.begin(), comments.end()));
}

std::vector<PlacedComment> place_comments(const git::Repo& repo, const target::ResolvedTarget& review,
                                          std::span<const FileModelPtr> files, std::vector<review::Comment>&& comments,
                                          std::stop_token stop) {
  // A comment's file in the diff: the first of its path that is not the
  // staged copy, else the first of its path.
  std::unordered_map<std::string_view, std::size_t> file_of_path;
  auto staged = [&](std::size_t i) { return files[i]->source.tag == DiffSource::Tag::Staged; };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    auto [it, fresh] = file_of_path.try_emplace(files[i]->path, i);
    if (!fresh && staged(it->second) && !staged(i)) it->second = i;
  }
  auto file_of = [&](const std::string& path) -> std::optional<std::size_t> {
    if (auto it = file_of_path.find(path); it != file_of_path.end()) return it->second;
    return std::nullopt;
  };

  // The comments grouped by the text they are placed in: (path, side, source
  // tag, commit index) of a file side, each group in the comments' order.
  using TextKey = std::tuple<std::string_view, std::uint8_t, std::uint32_t, std::uint32_t>;
  struct Group {
    std::string_view path;
    DiffSource source;
    Side side;
    std::vector<std::size_t> members;
  };
  std::vector<Group> groups;
  std::map<TextKey, std::size_t> group_of;

  std::vector<PlacedComment> out(comments.size());
  for (std::size_t k = 0; k < comments.size(); ++k) {
    PlacedComment& p = out[k];
    p.comment = std::move(comments[k]);
    const review::Comment& c = p.comment;
    p.range = {c.line, c.end_line};
    const std::optional<std::size_t> file = file_of(c.file);
    const FileModel* m = file ? files[*file].get() : nullptr;
    if (file) p.file = *file;
    if (m && (m->binary || m->too_large || m->lfs)) {
      p.relocation = 0;
      continue;
    }
    const DiffSource source = m ? m->source : DiffSource::none();
    const Side side = model_side(c.side);
    const TextKey key{c.file, static_cast<std::uint8_t>(side), static_cast<std::uint32_t>(source.tag),
                      source.tag == DiffSource::Tag::Commit ? source.payload : 0};
    auto [at, fresh] = group_of.try_emplace(key, groups.size());
    if (fresh) groups.push_back({c.file, source, side, {}});
    groups[at->second].members.push_back(k);
  }

  // Each text is read, cut into lines once and its comments placed, by
  // whichever of a few threads is free. A stop leaves the rest unplaced.
  parallel::for_each_index(groups.size(), 8, [&](std::size_t g) {
    if (stop.stop_requested()) return;
    const Group& group = groups[g];
    const Sides sides = sides_for_source(review, nullptr, group.source);
    const std::optional<std::string> text =
        read_side(repo, group.side == Side::Old ? sides.old_side : sides.new_side, std::string(group.path));
    if (!text) {
      for (std::size_t k : group.members) out[k].relocation = 2;
      return;
    }
    anchor::TextPlacer placer(*text);
    for (std::size_t k : group.members) {
      PlacedComment& p = out[k];
      const anchor::Relocation r = placer.place(p.comment);
      p.range = {r.line, r.end_line};
      p.relocation = static_cast<std::uint8_t>(r.placement);
      if (p.file && r.placement != anchor::Placement::Outdated)
        p.line = line_for_number(*files[*p.file], group.side, r.end_line);
    }
  });
  return out;
}

}  // namespace model
