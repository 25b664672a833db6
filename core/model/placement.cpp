#include "model/placement.h"

#include <map>
#include <string>
#include <tuple>

#include "anchor/anchor.h"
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
      auto read = git::read_inside(repo.top, path, kMaxPlacementRead + 1);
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
  // (path, side, source tag, commit index) -> the text of that file side.
  using TextKey = std::tuple<std::string, std::uint8_t, std::uint32_t, std::uint32_t>;
  std::map<TextKey, std::optional<std::string>> texts;

  std::vector<PlacedComment> out;
  out.reserve(comments.size());
  for (const review::Comment& c : comments) {
    PlacedComment p;
    p.comment = c;
    p.range = {c.line, c.end_line};

    std::optional<std::size_t> file;
    for (std::size_t i = 0; i < files.size() && !file; ++i)
      if (files[i] && files[i]->path == c.file && files[i]->source.tag != DiffSource::Tag::Staged) file = i;
    for (std::size_t i = 0; i < files.size() && !file; ++i)
      if (files[i] && files[i]->path == c.file) file = i;
    const FileModel* m = file ? files[*file].get() : nullptr;
    if (file) p.file = *file;

    if (m && (m->binary || m->too_large || m->lfs)) {
      p.relocation = 0;
      out.push_back(std::move(p));
      continue;
    }

    const DiffSource source = m ? m->source : DiffSource::none();
    const Side side = model_side(c.side);
    const TextKey key{c.file, static_cast<std::uint8_t>(side), static_cast<std::uint32_t>(source.tag),
                      source.tag == DiffSource::Tag::Commit ? source.payload : 0};
    auto it = texts.find(key);
    if (it == texts.end()) {
      const Sides sides = sides_for_source(review, nullptr, source);
      it = texts.emplace(key, read_side(repo, side == Side::Old ? sides.old_side : sides.new_side, c.file)).first;
    }

    if (!it->second) {
      p.relocation = 2;
      out.push_back(std::move(p));
      continue;
    }
    const anchor::Relocation r = anchor::relocate_in_text(c, *it->second);
    p.range = {r.line, r.end_line};
    p.relocation = static_cast<std::uint8_t>(r.placement);
    if (m && r.placement != anchor::Placement::Outdated) p.line = line_for_number(*m, side, r.end_line);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace model
