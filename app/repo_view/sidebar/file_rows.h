#pragma once
// The rows of the Files pane's virtual list. Each render of the pane hands
// the list a FileListState: the rows, the model they index and the counts,
// all taken at that render. The list may lay rows out after the diff view
// has moved on to another model, so rows are built from that snapshot and a
// row or file index outside it is skipped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "model/review_load.h"
#include "repo_view/repo_view.h"
#include "repo_view/sidebar/file_filter.h"

namespace sidebar {

struct FileListState {
  std::optional<std::uint64_t> current_file;
  std::shared_ptr<const std::vector<FileRow>> rows;  // never null
  std::vector<std::uint32_t> open_comments;
  std::optional<std::string> menu_revision;
  std::shared_ptr<const std::set<std::string>> conflicted;
  std::shared_ptr<const model::DiffModel> model;
  fw::WeakEntity<repo_view::RepoView> repo_view;
};

// The status letter of a changed file's row.
std::string status_letter(const model::FileModel& f, const std::set<std::string>* conflicted);

// The file and folder parts of a path shown in a row.
std::pair<std::string, std::string> split_path(std::string_view path);

// The rows first (inclusive) to end (exclusive); a row beyond the snapshot's
// rows, or naming a file beyond its model, gives an empty row of the same
// height.
std::vector<fw::AnyElement> build_visible_rows(const FileListState& state, std::size_t first, std::size_t end,
                                               fw::App& app);

// Left click on a file row: the diff view scrolls to that file, and gets the focus.
void reveal_file_row(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, fw::Window& window,
                     std::uint64_t file);

}  // namespace sidebar
