#pragma once
// The file tree: the tracked files of a repository as a folder tree under a
// filter field. The person moves a selection with the keys or the mouse,
// opens and closes folders, narrows the tree by typing and picks one file.
// The tree runs no git itself: its owner hands it the path list, and it
// reports a picked file, or the wish to leave, as a FileTreeEvent.
//
// Entries of a folder come folders first, then by the natural order of their
// names (digit runs by value, letters without regard to case). The tree is
// built and walked without recursion, so deep folders cost no call depth.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/list.h"
#include "framework/window.h"
#include "fuzzy/fuzzy.h"
#include "text_input/text_input.h"

namespace file_tree {

// One folder or file. Node 0 is the root folder (empty name and path); a
// node's index is greater than its parent's.
struct FileTreeNode {
  std::string name;                  // the last component
  std::string path;                  // from the top, "/" between components; no trailing "/"
  std::vector<std::size_t> children;  // a folder's entries, in entry order
  std::size_t parent = 0;
  bool is_folder = false;
  friend bool operator==(const FileTreeNode&, const FileTreeNode&) = default;
};

// The nodes of a listing as they are handed to the view, or the failure to
// read the list.
using Nodes = std::shared_ptr<const std::vector<FileTreeNode>>;

// One row shown: a node at a depth (0 directly under the root); `expanded`
// when it is a folder whose entries follow it.
struct FileTreeRow {
  std::size_t node = 0;
  std::uint32_t depth = 0;
  bool expanded = false;
  friend bool operator==(const FileTreeRow&, const FileTreeRow&) = default;
};

// What the tree tells its owner: the path of the file the person chose, or
// none when they cancelled.
struct FileTreeEvent {
  std::optional<std::string> path;
};

// ---- Entry order ----

// What two entries are ordered by (the name is viewed, not copied).
struct EntryKey {
  bool is_folder = false;
  std::string_view name;
};
// Folders before files, then the natural order of the names.
std::strong_ordering entry_order(const EntryKey& x, const EntryKey& y);
// Sorts every folder's entries by entry_order (stable: a path listed twice
// keeps its listing order).
void sort_children(std::vector<FileTreeNode>& nodes);

// ---- The tree and its rows ----

// The nodes of a path list (paths in any order, "/" between components).
std::vector<FileTreeNode> build_nodes(std::span<const std::string> paths);
// Every folder that holds `path`: src/ui/main.txt gives src and src/ui.
std::unordered_set<std::string> folders_of(std::string_view path);
// The filter text: the query without white space at either end.
std::string_view trimmed(std::string_view query);
// The rows shown. Without a filter: each folder in `expanded` open, the
// others closed. With one: only files whose whole path holds every word of
// it (as one run each), with all their folders, every folder open.
std::vector<FileTreeRow> visible_rows(const std::vector<FileTreeNode>& nodes,
                                      const std::unordered_set<std::string>& expanded, std::string_view filter,
                                      fuzzy::Matcher& matcher);

// ---- The view ----

class FileTree {
 public:
  std::optional<std::string> error;               // the failed read, in one line
  Nodes nodes;  // null until the list arrived
  std::vector<FileTreeRow> rows;
  std::optional<std::string> preferred_path;  // drawn emphasised, selected when the list arrives
  std::unordered_set<std::string> expanded;   // folders open while no filter is typed
  std::size_t selected = 0;
  fw::Entity<text_input::TextInput> query;
  fuzzy::Matcher matcher{fuzzy::Config::path_substrings()};
  fw::UniformListScrollHandle scroll;
  fw::Subscription query_subscription;
  fw::Subscription query_observation;

  // The message shown in place of rows, if any (error, loading, no match, empty).
  std::optional<std::string> message() const;
  fw::AnyElement render(fw::Window& window, fw::Context<FileTree>& cx);
};

using Cx = fw::Context<FileTree>;

// Makes the tree around a filter field its owner made (and focuses). The
// folders of `preferred_path` start open.
fw::Entity<FileTree> new_file_tree(fw::App& app, fw::Entity<text_input::TextInput> query,
                                   std::optional<std::string> preferred_path);
// Takes the nodes of the path list (built away from the window, as
// build_nodes does), or the failure to read it; rebuilds the rows and
// selects the preferred file's row (scrolled to the middle) or row 0.
void set_nodes(FileTree& tree, Cx& cx, Result<Nodes> nodes);
// The same from the path list itself, building its nodes here.
void set_files(FileTree& tree, Cx& cx, Result<std::vector<std::string>> files);
// Rebuilds the rows from the nodes, the open folders and the filter.
void rebuild_rows(FileTree& tree, Cx& cx);
// After the filter changed: rebuilds the rows and selects the first file row
// (row 0 without a filter).
void on_query_changed(FileTree& tree, Cx& cx);
// Picks a file row; opens or closes a folder row while no filter is typed.
void activate_row(FileTree& tree, Cx& cx, std::size_t row);

// The keys' commands.
void select_next(FileTree& tree, Cx& cx);
void select_prev(FileTree& tree, Cx& cx);
void confirm(FileTree& tree, Cx& cx);
void cancel(FileTree& tree, Cx& cx);

}  // namespace file_tree
