/*
 * Turns a list of paths into a tree that can be filtered and walked by keyboard or mouse, and
 * draws it. build_nodes makes a flat node list linked by indexes, visible_rows flattens its open
 * part into rows, and render draws a snapshot of those rows. The selection is an index into the
 * rows, not the nodes, so whatever rebuilds the rows has to set it again afterwards. Choosing a
 * file or cancelling is reported by a FileTreeEvent, with the path or with none.
 */
#include "file_tree/file_tree.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "framework/div.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "model/file_lists.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"

namespace file_tree {

using ui::hsla;

namespace {

constexpr float ROW_HEIGHT = 26;

}  // namespace

// ---- Entry order ----

std::strong_ordering entry_order(const EntryKey& x, const EntryKey& y) {
  // Folders come before files whatever their names are: a folder "z" sorts ahead of a file "a".
  if (x.is_folder != y.is_folder) return x.is_folder ? std::strong_ordering::less : std::strong_ordering::greater;
  // Names hold no "/": the path order is the name order here.
  return model::compare_paths(x.name, y.name);
}

// Sorts only the index lists of the children. The nodes themselves keep their places, since parent
// and children refer to them by index. Equal keys keep the order in which they were listed.
void sort_children(std::vector<FileTreeNode>& nodes) {
  // One key per node, so that the sort never reaches into the node list. The
  // names are only viewed: the nodes stay where they are while sorting.
  std::vector<EntryKey> keys;
  keys.reserve(nodes.size());
  for (const FileTreeNode& n : nodes) keys.push_back(EntryKey{n.is_folder, n.name});
  auto order = [&keys](std::size_t a, std::size_t b) { return entry_order(keys[a], keys[b]) < 0; };
  for (FileTreeNode& n : nodes)
    if (n.children.size() >= 2) std::stable_sort(n.children.begin(), n.children.end(), order);
}

// ---- The tree and its rows ----

namespace {

struct ViewHash {
  using is_transparent = void;
  // Hashes the characters, so views into different path strings find the same folder.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// A node is pushed after its folder, so a parent's index is lower than its child's; visible_rows
// relies on this. "src/a.cpp" and "src/b.cpp" give the root at 0, src at 1 and the two files at 2
// and 3.
std::vector<FileTreeNode> build_nodes(std::span<const std::string> paths) {
  std::vector<FileTreeNode> nodes;
  nodes.reserve(paths.size() + paths.size() / 4 + 1);
  // The root is node 0 and its own parent. It exists even for an empty list, so a built list is
  // never empty.
  nodes.push_back(FileTreeNode{{}, {}, {}, 0, true});
  // Folders by path (the root is not in it); the keys view the listed paths,
  // which outlive the map.
  std::unordered_map<std::string_view, std::size_t, ViewHash, std::equal_to<>> folders;
  folders.reserve(paths.size() / 4 + 1);
  // The folders of the previous path (where each one's "/" is, its node):
  // git lists paths in order, so most folders are the previous path's.
  std::vector<std::pair<std::size_t, std::size_t>> chain;
  std::string_view previous;
  for (const std::string& path : paths) {
    // The number of leading characters that this path shares with the previous one, 0 for the
    // first path.
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(previous.begin(), previous.end(), path.begin(), path.end()).first -
                                 previous.begin());
    // A folder is kept only when its "/" lies within the shared characters. After "src/ui/a.h",
    // the path "src/util/b.h" shares 5 of them ("src/u"): the slash at 3 is kept, the one at 6 is
    // not, and the walk goes on from src at position 4.
    std::size_t kept = 0;
    while (kept < chain.size() && chain[kept].first < common) ++kept;
    chain.resize(kept);
    std::size_t current = kept ? chain.back().second : 0;
    std::size_t start = kept ? chain.back().first + 1 : 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::size_t index = nodes.size();
      if (slash == std::string::npos) {
        nodes.push_back(FileTreeNode{path.substr(start), path, {}, current, false});
        nodes[current].children.push_back(index);
        break;
      }
      // The index is stored only if the folder is new, and it is the place that the push below
      // fills. A folder found again gives its earlier node, so paths that aren't in order still
      // end up in one folder. The key views the listed path and not the node's copy, because the
      // node list may move its strings as it grows.
      auto [it, fresh] = folders.try_emplace(std::string_view(path).substr(0, slash), index);
      if (fresh) {
        nodes.push_back(FileTreeNode{path.substr(start, slash - start), path.substr(0, slash), {}, current, true});
        nodes[current].children.push_back(index);
      }
      current = it->second;
      chain.emplace_back(slash, current);
      start = slash + 1;
    }
    previous = path;
  }
  sort_children(nodes);
  return nodes;
}

// "a/b/c.txt" gives "a" and "a/b"; a path without "/" gives an empty set.
std::unordered_set<std::string> folders_of(std::string_view path) {
  std::unordered_set<std::string> out;
  for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1))
    out.emplace(path.substr(0, i));
  return out;
}

// The result views the caller's text, so that text has to outlive it. A query of nothing but
// spaces becomes empty and counts as no filter.
std::string_view trimmed(std::string_view query) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!query.empty() && space(query.front())) query.remove_prefix(1);
  while (!query.empty() && space(query.back())) query.remove_suffix(1);
  return query;
}

std::vector<FileTreeRow> visible_rows(const std::vector<FileTreeNode>& nodes,
                                      const std::unordered_set<std::string>& expanded, std::string_view filter,
                                      fuzzy::Matcher& matcher) {
  std::vector<FileTreeRow> rows;
  if (nodes.empty()) return rows;
  filter = trimmed(filter);
  const bool filtering = !filter.empty();
  // With a filter: the matching files, and every folder that holds one
  // (parents come before their children, so one backward pass marks them).
  std::vector<bool> marked;
  if (filtering) {
    const fuzzy::Pattern pattern = fuzzy::Pattern::parse(filter);
    marked.assign(nodes.size(), false);
    // Each file's path is matched once (a long list on several threads).
    std::vector<std::size_t> files;
    // Starts at 1 to leave out the root.
    for (std::size_t i = 1; i < nodes.size(); ++i)
      if (!nodes[i].is_folder) files.push_back(i);
    // Text that isn't blank may still parse to a pattern with nothing to match; every file is then
    // kept.
    if (pattern.empty()) {
      for (std::size_t f : files) marked[f] = true;
    } else {
      fuzzy::Ranking ranking;
      matcher.rank(pattern, files.size(), [&](std::size_t k) { return std::string_view(nodes[files[k]].path); },
                   false, ranking);
      // The ranking counts positions in files, which are mapped back to node indexes here. Only
      // whether a file matched is used: the rows stay in tree order, not in order of score.
      for (const fuzzy::Ranking::Row& r : ranking.rows) marked[files[r.index]] = true;
    }
    // Runs from the last node down to 1. A mark on node 3 in folder 2 in folder 1 reaches 2, then
    // 1, then the root, because each parent is visited after its children.
    for (std::size_t i = nodes.size(); i-- > 1;)
      if (marked[i]) marked[nodes[i].parent] = true;
  }
  struct Pending {
    std::size_t node;
    std::uint32_t depth;
  };
  // A stack in place of recursion: a folder's children are pushed right after its own row is
  // written, so they come out directly below it.
  std::vector<Pending> stack;
  auto push_children = [&](std::size_t folder, std::uint32_t depth) {
    const std::vector<std::size_t>& c = nodes[folder].children;
    // Pushed in reverse, since the last one pushed is taken first; the rows then come out in
    // sorted order.
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      if (!filtering || marked[*it]) stack.push_back(Pending{*it, depth});
  };
  // The root itself gets no row; its children start at depth 0.
  push_children(0, 0);
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const FileTreeNode& n = nodes[p.node];
    // A filter opens each folder shown without touching the expanded set, so clearing the filter
    // brings back the folders that were open before.
    const bool open = n.is_folder && (filtering || expanded.contains(n.path));
    rows.push_back(FileTreeRow{p.node, p.depth, open});
    if (open) push_children(p.node, p.depth + 1);
  }
  return rows;
}

// ---- The view ----

namespace {

// Returns a copy, so the result doesn't depend on how long the field's text lives.
std::string filter_text(const FileTree& tree, const fw::App& app) {
  return std::string(trimmed(tree.query.read(app).text()));
}

// Keeps a row index within the list: 7 of 5 rows gives 4, and an empty list gives 0, which is then
// not a valid row.
std::size_t clamp_row(std::size_t target, std::size_t count) { return count == 0 ? 0 : std::min(target, count - 1); }

}  // namespace

std::optional<std::string> FileTree::message() const {
  // An error comes first, even while nodes from an earlier load are still held.
  if (error) return *error;
  if (!nodes) return i18n::t("loading");
  // Node 0 is the root, so a list with any file has more than one node. With files but no rows,
  // the filter has hidden them all.
  if (nodes->size() > 1) {
    if (!rows.empty()) return std::nullopt;
    return i18n::t("file-tree-no-match");
  }
  return i18n::t("file-tree-empty");
}

fw::Entity<FileTree> new_file_tree(fw::App& app, fw::Entity<text_input::TextInput> query,
                                   std::optional<std::string> preferred_path) {
  return app.new_entity<FileTree>([&](Cx& cx) {
    FileTree tree;
    // The folders are taken from the path before it is moved into the tree. Opening them lets the
    // preferred file have a row from the first listing on.
    if (preferred_path) tree.expanded = folders_of(*preferred_path);
    tree.preferred_path = std::move(preferred_path);
    tree.query = std::move(query);
    tree.query_subscription = cx.template subscribe<text_input::TextInputChanged>(
        tree.query, [](FileTree& self, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                       Cx& cx) { on_query_changed(self, cx); });
    // The field is drawn inside the tree: its caret and selection moves
    // redraw the tree.
    tree.query_observation = cx.observe(
        tree.query, [](FileTree&, const fw::Entity<text_input::TextInput>&, Cx& cx) { cx.notify(); });
    return tree;
  });
}

// Replaces the rows but leaves the selection alone, so the old index may lie past the new end. The
// callers set it right after this.
void rebuild_rows(FileTree& tree, Cx& cx) {
  if (!tree.nodes) {
    tree.rows.clear();
  } else {
    tree.rows = visible_rows(*tree.nodes, tree.expanded, filter_text(tree, cx.app()), tree.matcher);
  }
  cx.notify();
}

void set_files(FileTree& tree, Cx& cx, Result<std::vector<std::string>> files) {
  if (!files) return set_nodes(tree, cx, std::unexpected(std::move(files.error())));
  set_nodes(tree, cx, std::make_shared<const std::vector<FileTreeNode>>(build_nodes(*files)));
}

void set_nodes(FileTree& tree, Cx& cx, Result<Nodes> listed) {
  // There are three outcomes: a list, a null pointer, and an error. A null pointer is turned into
  // a list with only the root, because null nodes mean "still loading" to message().
  if (listed && *listed) {
    tree.nodes = std::move(*listed);
    tree.error.reset();
  } else if (listed) {
    tree.nodes = std::make_shared<const std::vector<FileTreeNode>>(build_nodes({}));
    tree.error.reset();
  } else {
    // The nodes held so far are kept, so after a failed reload the old rows are still drawn below
    // the error.
    tree.error = listed.error().to_string();
  }
  rebuild_rows(tree, cx);
  std::size_t target = 0;
  if (tree.preferred_path && tree.nodes) {
    const std::vector<FileTreeNode>& nodes = *tree.nodes;
    auto file = std::find_if(nodes.begin(), nodes.end(),
                             [&](const FileTreeNode& n) { return !n.is_folder && n.path == *tree.preferred_path; });
    if (file != nodes.end()) {
      const std::size_t index = static_cast<std::size_t>(file - nodes.begin());
      // The rows are searched, not just the nodes, because the file may be hidden by the filter or
      // by a closed folder. Row 0 is then selected.
      for (std::size_t r = 0; r < tree.rows.size(); ++r)
        if (tree.rows[r].node == index) {
          target = r;
          break;
        }
    }
  }
  tree.selected = clamp_row(target, tree.rows.size());
  // The later, centred request replaces the plain one.
  tree.scroll.scroll_to_item_centered(tree.selected);
  cx.notify();
}

void on_query_changed(FileTree& tree, Cx& cx) {
  rebuild_rows(tree, cx);
  std::size_t target = 0;
  // With a filter, the first file is selected and not the folder above it, so that confirming
  // opens a match at once. For the rows "src" and "src/a.cpp" that is row 1. Without a filter, the
  // selection returns to row 0.
  if (tree.nodes && !filter_text(tree, cx.app()).empty())
    for (std::size_t r = 0; r < tree.rows.size(); ++r)
      if (!(*tree.nodes)[tree.rows[r].node].is_folder) {
        target = r;
        break;
      }
  tree.selected = clamp_row(target, tree.rows.size());
  tree.scroll.scroll_to_item(tree.selected);
  cx.notify();
}

void activate_row(FileTree& tree, Cx& cx, std::size_t row) {
  // Also covers confirm on an empty list, where the selection is 0 and there are no rows.
  if (row >= tree.rows.size() || !tree.nodes) return;
  const FileTreeNode& node = (*tree.nodes)[tree.rows[row].node];
  if (!node.is_folder) {
    cx.emit(FileTreeEvent{node.path});
    return;
  }
  if (!filter_text(tree, cx.app()).empty()) return;  // the filtered view keeps every folder open
  // erase gives 1 for an open folder, which is now closed, and 0 for a closed one, which is then
  // added. The node reference stays valid through rebuild_rows, which replaces the rows and not
  // the nodes.
  if (!tree.expanded.erase(node.path)) tree.expanded.insert(node.path);
  rebuild_rows(tree, cx);
  // Opening or closing a folder changes only the rows below it, so the same index still points to
  // the folder.
  tree.selected = clamp_row(row, tree.rows.size());
  tree.scroll.scroll_to_item(tree.selected);
  cx.notify();
}

void select_next(FileTree& tree, Cx& cx) {
  // Without rows, the remainder below would divide by zero.
  if (tree.rows.empty()) return;
  tree.selected = (tree.selected + 1) % tree.rows.size();
  tree.scroll.scroll_to_item(tree.selected);
  cx.notify();
}

void select_prev(FileTree& tree, Cx& cx) {
  if (tree.rows.empty()) return;
  // The size is added before 1 is taken away, since an unsigned 0 - 1 would wrap around. From row
  // 0 of 5 this gives (0 + 5 - 1) % 5 = 4, the last row.
  tree.selected = (tree.selected + tree.rows.size() - 1) % tree.rows.size();
  tree.scroll.scroll_to_item(tree.selected);
  cx.notify();
}

void confirm(FileTree& tree, Cx& cx) { activate_row(tree, cx, tree.selected); }

// An event without a path tells listeners that nothing was chosen.
void cancel(FileTree&, Cx& cx) { cx.emit(FileTreeEvent{std::nullopt}); }

namespace {

// What the list's rows are drawn from, taken at the tree's render: the list
// builds its rows later in the frame, when the tree may have moved on.
struct RowsSnapshot {
  // Shares ownership of the node list that the copied rows index into. If set_nodes puts another
  // list in the tree meanwhile, the rows here still match their own nodes.
  std::shared_ptr<const std::vector<FileTreeNode>> nodes;
  std::vector<FileTreeRow> rows;
  std::optional<std::string> preferred_path;
  std::size_t selected = 0;
};

fw::AnyElement row_element(const RowsSnapshot& s, std::size_t i, const fw::WeakEntity<FileTree>& weak) {
  const theme::Theme& t = theme::current();
  const FileTreeRow& row = s.rows[i];
  const FileTreeNode& node = (*s.nodes)[row.node];
  const bool preferred = !node.is_folder && s.preferred_path && node.path == *s.preferred_path;
  // A file's row gets this slot too, left empty, so that its name lines up with those of folders
  // at the same depth.
  fw::Div slot = fw::div().w_px(12).flex_none().flex().items_center().justify_center();
  if (node.is_folder)
    slot = std::move(slot).child(fw::svg()
                                     .path(row.expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg")
                                     .size_px(12)
                                     .flex_none()
                                     .color(hsla(t.text_faint)));
  fw::Div name = fw::div().min_w_0().flex_1().text_color(
      hsla(preferred ? t.accent_color : node.is_folder ? t.text_muted : t.text_color));
  if (preferred) name = std::move(name).font_weight(fw::FontWeight::Semibold);
  name = std::move(name).child(ui::HighlightedLabel(ui::visible_control_chars(node.name), {}, ui::Truncation::Middle));
  // Each level moves a row 14 px to the right: depth 2 gives a left padding of 6 + 28 = 34.
  fw::Div d = fw::div()
                  .id(fw::ElementId("file-tree-row", i))
                  .w_full()
                  .h_px(ROW_HEIGHT)
                  .pl(6 + 14 * static_cast<float>(row.depth))
                  .pr(8)
                  .flex_row()
                  .items_center()
                  .gap(4)
                  .rounded(5)
                  .cursor_pointer()
                  .child(std::move(slot))
                  .child(std::move(name));
  // The selected row gets no hover style, so its background stays the same under the pointer.
  if (i == s.selected)
    d = std::move(d).bg(hsla(t.selected_background));
  else
    d = std::move(d).hover(fw::StyleRefinement{.background = hsla(t.hover_background)});
  return std::move(d)
      .on_click([weak, i](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        weak.update(app, [i](FileTree& tree, Cx& cx) {
          // The index comes from the snapshot, while the click acts on the tree as it is now,
          // whose rows may have become fewer.
          if (i >= tree.rows.size()) return;
          tree.selected = i;
          cx.notify();
          activate_row(tree, cx, i);
        });
      })
      .into_element();
}

}  // namespace

fw::AnyElement FileTree::render(fw::Window&, fw::Context<FileTree>& cx) {
  const theme::Theme& t = theme::current();
  fw::WeakEntity<FileTree> weak = cx.weak_entity();
  // Makes an action handler from a function on the tree. The generic first parameter lets one
  // wrapper serve all four action types, whose values aren't used.
  auto on = [&weak](auto f) {
    return [weak, f](const auto&, fw::Window&, fw::App& app) { weak.update(app, [&](FileTree& tree, Cx& cx) { f(tree, cx); }); };
  };
  fw::Div root = fw::div()
                     .id("file-tree")
                     .key_context("FileTree")
                     .size_full()
                     .flex_col()
                     .text_size(12.5f)
                     .text_color(hsla(t.text_color))
                     .on_action<file_tree::SelectNext>(on([](FileTree& tree, Cx& cx) { select_next(tree, cx); }))
                     .on_action<file_tree::SelectPrev>(on([](FileTree& tree, Cx& cx) { select_prev(tree, cx); }))
                     .on_action<file_tree::Confirm>(on([](FileTree& tree, Cx& cx) { confirm(tree, cx); }))
                     .on_action<file_tree::Cancel>(on([](FileTree& tree, Cx& cx) { cancel(tree, cx); }));
  root = std::move(root).child(text_input::pressed_through(fw::div()
                                                               .id("file-tree-query")
                                                               .flex_none()
                                                               .ml(10)
                                                               .mr(10)
                                                               .mb(6)
                                                               .pt(4)
                                                               .pb(4)
                                                               .pl(8)
                                                               .pr(8)
                                                               .rounded(6)
                                                               .border(1)
                                                               .border_color(hsla(t.accent_color))
                                                               .bg(hsla(t.background))
                                                               .text_size(12.5f)
                                                               .line_height(fw::LineHeight::px(18)),
                                                           fw::make_view(query), query));
  // The message doesn't replace the rows: after a failed reload both are drawn.
  if (std::optional<std::string> text = message())
    root = std::move(root).child(fw::div()
                                     .id("file-tree-message")
                                     .flex_none()
                                     .pl(14)
                                     .pr(14)
                                     .pb(10)
                                     .text_color(hsla(t.text_muted))
                                     .child(std::move(*text)));
  if (!rows.empty() && nodes) {
    // One snapshot is shared by the list's callback for all rows, so the rows and the selection it
    // draws belong to the same moment.
    auto snap = std::make_shared<RowsSnapshot>();
    snap->nodes = nodes;
    snap->rows = rows;
    snap->preferred_path = preferred_path;
    snap->selected = selected;
    root = std::move(root).child(
        fw::div().flex_1().min_h(fw::Length::px(0)).flex_col().pb(4).child(
            fw::uniform_list(fw::ElementId("file-tree-rows"), rows.size(),
                             [snap, weak](std::size_t begin, std::size_t end, fw::Window&, fw::App&) {
                               std::vector<fw::AnyElement> out;
                               // Limits the requested range to the rows in the snapshot.
                               for (std::size_t i = begin; i < end && i < snap->rows.size(); ++i)
                                 out.push_back(row_element(*snap, i, weak));
                               return out;
                             })
                .track_scroll(scroll)
                .pl(4)
                .pr(4)
                .flex_1()
                .w_full()
                .into_element()));
  }
  return std::move(root).into_element();
}

}  // namespace file_tree
