#pragma once
// Operations over a loaded review's list of file models: building a model for
// a group of changes with its key, the two sides a group compares, the order
// of files, blob sizes, group headings, and the queries the diff view, the
// contents loader and the prefetch cache ask of a list.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diff/records.h"
#include "model/file_model.h"

namespace git {
class Repo;
}

namespace model {

// `build_file`, then the key and source of group `source`, and the subjects
// of a submodule's two commits read from the nested repository (a side whose
// subject can't be read keeps none).
FileModel build_file_for_source(const git::Repo& repo, DiffSource source, diff::FileDiff file,
                                std::uint64_t content_key, std::uint64_t tab_width, std::uint32_t context);

// The file's key within a model: the path, framed by "\0staged\0" for the
// Staged group and "\0working\0" for the Working group.
std::string file_key(DiffSource source, std::string_view path);

// Fills the missing sizes of the models at `indexes` from the repository's
// blobs (new sizes from the work tree when `new_side`, the review's new side,
// is the work tree), leaving models that someone else holds as they are.
void fill_blob_sizes(const git::Repo& repo, const diff::SideSource& new_side, std::span<const FileModelPtr> models,
                     std::span<const std::size_t> indexes);

struct FileList {
  // Whether line-level stage, unstage and discard are offered for file i.
  static bool line_actions(std::span<const FileModelPtr> files, std::size_t i);
};

// The indexes of the files whose texts are to be read and highlighted.
std::vector<std::size_t> files_to_highlight(std::span<const FileModelPtr> files);

// Approximate bytes the distinct models of a list hold.
std::size_t memory_footprint(std::span<const FileModelPtr> files);

// The natural order of paths: component by component, digit runs by value,
// letters without regard to case; paths equal that way are ordered by bytes.
std::strong_ordering compare_paths(std::string_view a, std::string_view b);

// The order of the files of a list: by source, then by path.
std::strong_ordering compare_files(const FileModel& a, const FileModel& b);

// Looks up a localised message by its id.
using MessageLookup = std::function<std::string(std::string_view id)>;

// The heading of a group of files (empty for Commit).
std::string group_heading(DiffSource source, const MessageLookup& message);

// The old and the new side of a comparison.
struct Sides {
  diff::SideSource old_side;
  diff::SideSource new_side;
  friend bool operator==(const Sides&, const Sides&) = default;
};

// Git's empty tree, the old side of a root commit.
inline constexpr std::string_view EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The sides a group's diff compares, given the review's sides: Staged compares
// the old side with the index, Unstaged the index with the new side; the
// other groups keep the review's sides.
Sides group_sides(const Sides& review, DiffSource source);

// As above; with a commit list (records with `id` and `parents`), a Commit
// group within it compares that commit with its first parent (or the empty
// tree for a root commit).
template <class CommitList>
Sides group_sides(const Sides& review, const CommitList* commits, DiffSource source) {
  if (commits && source.tag == DiffSource::Tag::Commit && source.payload < commits->size()) {
    const auto& c = (*commits)[source.payload];
    return Sides{diff::SideSource::commit(c.parents.empty() ? std::string(EMPTY_TREE) : std::string(c.parents.front())),
                 diff::SideSource::commit(std::string(c.id))};
  }
  return group_sides(review, source);
}

}  // namespace model
