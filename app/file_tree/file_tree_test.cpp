// The file tree: the order of a folder's entries, the tree built from a path
// list, its rows folded, unfolded and filtered, and the view's keys, clicks,
// events and the selection of the preferred file.

#include "file_tree/file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/app.h"
#include "text_input/text_input.h"

namespace {

using file_tree::EntryKey;
using file_tree::FileTree;
using file_tree::FileTreeEvent;
using file_tree::FileTreeNode;
using file_tree::FileTreeRow;

// The names of one folder's entries after the sort.
std::vector<std::string> sorted_names(std::vector<EntryKey> entries) {
  std::vector<FileTreeNode> nodes;
  nodes.push_back(FileTreeNode{{}, {}, {}, 0, true});
  for (EntryKey& e : entries) {
    nodes[0].children.push_back(nodes.size());
    nodes.push_back(FileTreeNode{std::string(e.name), std::string(e.name), {}, 0, e.is_folder});
  }
  file_tree::sort_children(nodes);
  std::vector<std::string> out;
  for (std::size_t c : nodes[0].children) out.push_back(nodes[c].name);
  return out;
}

// Names are literals: the keys only view them.
EntryKey folder(std::string_view name) { return EntryKey{true, name}; }
EntryKey file(std::string_view name) { return EntryKey{false, name}; }

TEST(FileTreeOrder, FoldersFirstThenNamesInNaturalOrder) {
  struct Case {
    std::vector<EntryKey> in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{folder("src"), file("README.md"), folder("docs")}, {"docs", "src", "README.md"}},
      {{file("img2.png"), file("img10.png"), file("img1.png")}, {"img1.png", "img2.png", "img10.png"}},
      // Equal by value, then "0" (48) before "7" (55) by bytes.
      {{file("file7.txt"), file("file007.txt")}, {"file007.txt", "file7.txt"}},
      {{file("Makefile"), file("main.c")}, {"main.c", "Makefile"}},
      {{file("a"), file("A")}, {"A", "a"}},
      {{file("build"), file("_build"), file(".config")}, {".config", "_build", "build"}},
      {{file("notes-2.10"), file("notes-2.9")}, {"notes-2.9", "notes-2.10"}},
      {{file("abcd"), file("abc")}, {"abc", "abcd"}},
      {{file("x00"), file("x0")}, {"x0", "x00"}},
      // Runs longer than any number type compare as texts.
      {{file("v100000000000000000000000"), file("v99999999999999999999999")},
       {"v99999999999999999999999", "v100000000000000000000000"}},
      // A folder comes first whatever its name.
      {{file("a.txt"), folder("zz")}, {"zz", "a.txt"}},
      // Letters by their full lower-case form: "É" sorts as "é", after "e".
      {{file("\xc3\x89t\xc3\xa9"), file("eta"), file("ez")}, {"eta", "ez", "\xc3\x89t\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted_names(c.in), c.want);

  EXPECT_EQ(file_tree::entry_order(file("a"), file("a")), std::strong_ordering::equal);
  EXPECT_EQ(file_tree::entry_order(folder("b"), file("a")), std::strong_ordering::less);
  EXPECT_EQ(file_tree::entry_order(file("7"), file("007")), std::strong_ordering::greater);
}

TEST(FileTreeOrder, AListedTwicePathKeepsItsListingOrder) {
  std::vector<std::string> paths{"b", "a", "b"};
  std::vector<FileTreeNode> nodes = file_tree::build_nodes(paths);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].children, (std::vector<std::size_t>{2, 1, 3}));
}

// The rows as "depth:name" texts, with "+" for an open folder and "-" for a
// closed one.
std::vector<std::string> shown(const std::vector<FileTreeNode>& nodes, const std::vector<FileTreeRow>& rows) {
  std::vector<std::string> out;
  for (const FileTreeRow& r : rows) {
    const FileTreeNode& n = nodes[r.node];
    out.push_back(std::to_string(r.depth) + ":" + n.name + (n.is_folder ? (r.expanded ? "+" : "-") : ""));
  }
  return out;
}

TEST(FileTreeNodes, BuiltWithParentsBeforeChildrenAndFolderPaths) {
  std::vector<std::string> paths{"b.txt", "a/x.txt", "a/b/y.txt", "a/b/z.txt"};
  std::vector<FileTreeNode> nodes = file_tree::build_nodes(paths);
  ASSERT_EQ(nodes.size(), 7u);  // root, b.txt, a, x.txt, a/b, y.txt, z.txt
  for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_LT(nodes[i].parent, i);
  std::vector<std::string> folders;
  for (const FileTreeNode& n : nodes)
    if (n.is_folder && !n.path.empty()) folders.push_back(n.path);
  EXPECT_EQ(folders, (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(nodes[5].path, "a/b/y.txt");
  EXPECT_EQ(nodes[5].name, "y.txt");
  EXPECT_EQ(nodes[nodes[5].parent].path, "a/b");

  fuzzy::Matcher m(fuzzy::Config::path_substrings());
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {}, "", m)), (std::vector<std::string>{"0:a-", "0:b.txt"}));
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {"a"}, "", m)),
            (std::vector<std::string>{"0:a+", "1:b-", "1:x.txt", "0:b.txt"}));
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {"a", "a/b"}, "", m)),
            (std::vector<std::string>{"0:a+", "1:b+", "2:y.txt", "2:z.txt", "1:x.txt", "0:b.txt"}));
  // An open folder inside a closed one stays hidden.
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {"a/b"}, "", m)),
            (std::vector<std::string>{"0:a-", "0:b.txt"}));

  EXPECT_EQ(file_tree::folders_of("src/ui/main.txt"), (std::unordered_set<std::string>{"src", "src/ui"}));
  EXPECT_TRUE(file_tree::folders_of("main.txt").empty());
}

TEST(FileTreeNodes, EachFolderOnceInAnyListingOrder) {
  const std::vector<std::vector<std::string>> listings = {
      {"a/b/q/r.txt", "a/b/x.txt", "a/b/z.txt", "a/c/y.txt", "ab/k.txt", "b.txt"},
      {"a/b/x.txt", "a/c/y.txt", "b.txt", "a/b/z.txt", "a/b/q/r.txt", "ab/k.txt"},
      {"ab/k.txt", "a/b/q/r.txt", "a/bq/s.txt", "a/b/x.txt"},
  };
  for (const auto& paths : listings) {
    std::vector<FileTreeNode> nodes = file_tree::build_nodes(paths);
    std::vector<std::string> folders, files;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const FileTreeNode& n = nodes[i];
      (n.is_folder ? folders : files).push_back(n.path);
      // A node's path is its folder's path, "/", and its name.
      EXPECT_EQ(n.path, n.parent == 0 ? n.name : nodes[n.parent].path + "/" + n.name);
      EXPECT_TRUE(nodes[n.parent].is_folder);
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::adjacent_find(folders.begin(), folders.end()), folders.end()) << "a folder made twice";
    EXPECT_EQ(files.size(), paths.size());
  }
}

TEST(FileTreeNodes, AVeryDeepPathCostsNoCallDepth) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "d/";
  deep += "leaf.txt";
  std::vector<std::string> paths{deep};
  std::vector<FileTreeNode> nodes = file_tree::build_nodes(paths);
  ASSERT_EQ(nodes.size(), 20002u);
  fuzzy::Matcher m(fuzzy::Config::path_substrings());
  std::vector<FileTreeRow> rows = file_tree::visible_rows(nodes, {}, "leaf", m);
  ASSERT_EQ(rows.size(), 20001u);
  EXPECT_EQ(rows.back().depth, 20000u);
  EXPECT_EQ(nodes[rows.back().node].name, "leaf.txt");
}

TEST(FileTreeFilter, KeepsFilesWhosePathHoldsEveryWordWithTheirFoldersOpen) {
  std::vector<std::string> paths{"b.txt",         "a/x.txt",      "a/b/y.txt",   "Docs/Guide.md", "docs/api.md",
                                 "notes/a b.txt", "notes/ab.txt", "caf\xc3\xa9/menu.txt"};
  std::vector<FileTreeNode> nodes = file_tree::build_nodes(paths);
  fuzzy::Matcher m(fuzzy::Config::path_substrings());
  auto files = [&](std::string_view filter) {
    std::vector<std::string> out;
    for (const FileTreeRow& r : file_tree::visible_rows(nodes, {}, filter, m))
      if (!nodes[r.node].is_folder) out.push_back(nodes[r.node].path);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    std::string filter;
    V want;
  };
  const Case cases[] = {
      {"y", {"a/b/y.txt"}},
      // A word is one run of the whole path, folders included.
      {"a/b", {"a/b/y.txt"}},
      {"xt", {"a/b/y.txt", "a/x.txt", "b.txt", "caf\xc3\xa9/menu.txt", "notes/a b.txt", "notes/ab.txt"}},
      {"ayt", {}},  // not fuzzy: the letters must be next to each other
      // Upper case only when the word holds it.
      {"G", {"Docs/Guide.md"}},
      {"docs", {"Docs/Guide.md", "docs/api.md"}},
      {"Docs", {"Docs/Guide.md"}},
      // Every word, each anywhere.
      {"a b", {"a/b/y.txt", "notes/a b.txt", "notes/ab.txt"}},
      {"a\\ b", {"notes/a b.txt"}},
      // An accent-free word matches accented letters.
      {"cafe", {"caf\xc3\xa9/menu.txt"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(files(c.filter), c.want) << c.filter;

  // Only spaces: the unfiltered tree, folders as `expanded` says.
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {}, "   ", m)),
            shown(nodes, file_tree::visible_rows(nodes, {}, "", m)));
  // Filtered rows show the folders open whatever `expanded` holds, in tree order.
  EXPECT_EQ(shown(nodes, file_tree::visible_rows(nodes, {}, "y", m)),
            (std::vector<std::string>{"0:a+", "1:b+", "2:y.txt"}));
}

// ---- The view ----

class Tree : public ::testing::Test {
 protected:
  fw::App app;
  fw::Entity<text_input::TextInput> query;
  fw::Entity<FileTree> tree;
  std::vector<FileTreeEvent> events;
  fw::Subscription sub;

  void make(std::optional<std::string> preferred = std::nullopt) {
    query = app.new_entity<text_input::TextInput>(
        [](fw::Context<text_input::TextInput>&) { return text_input::TextInput("Find"); });
    tree = file_tree::new_file_tree(app, query, std::move(preferred));
    sub = app.subscribe<FileTreeEvent>(tree, [this](const fw::Entity<FileTree>&, const FileTreeEvent& e, fw::App&) {
      events.push_back(e);
    });
  }
  void files(std::vector<std::string> paths) {
    update([&](FileTree& t, file_tree::Cx& cx) { file_tree::set_files(t, cx, std::move(paths)); });
  }
  void type(std::string text) {
    // As typing does: the whole text replaced, which the input announces.
    query.update(app, [&](text_input::TextInput& q, fw::Context<text_input::TextInput>& cx) {
      q.selection = {0, q.buffer.size()};
      q.replace_text(text, cx);
    });
    app.flush_effects();
  }
  template <class F>
  void update(F&& f) {
    tree.update(app, [&](FileTree& t, file_tree::Cx& cx) { f(t, cx); });
    app.flush_effects();
  }
  const FileTree& t() { return tree.read(app); }
  std::vector<std::string> rows() { return shown(*t().nodes, t().rows); }
  std::string selected_name() { return (*t().nodes)[t().rows.at(t().selected).node].name; }
};

TEST_F(Tree, LoadsFoldsAndPicksWithTheKeys) {
  make();
  EXPECT_EQ(t().message(), "Loading…");
  EXPECT_TRUE(t().rows.empty());
  files({"b.txt", "a/x.txt", "a/b/y.txt"});
  EXPECT_EQ(t().message(), std::nullopt);
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a-", "0:b.txt"}));
  EXPECT_EQ(t().selected, 0u);

  // Enter on a closed folder opens it and keeps the selection on it.
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::confirm(t, cx); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a+", "1:b-", "1:x.txt", "0:b.txt"}));
  EXPECT_EQ(t().selected, 0u);
  EXPECT_TRUE(events.empty());

  // Down moves and wraps; up wraps back.
  for (int i = 0; i < 3; ++i) update([](FileTree& t, file_tree::Cx& cx) { file_tree::select_next(t, cx); });
  EXPECT_EQ(selected_name(), "b.txt");
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::select_next(t, cx); });
  EXPECT_EQ(t().selected, 0u);
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::select_prev(t, cx); });
  EXPECT_EQ(selected_name(), "b.txt");

  // Enter on a file says which, and changes nothing else.
  const std::vector<FileTreeRow> before = t().rows;
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::confirm(t, cx); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, "b.txt");
  EXPECT_EQ(t().rows, before);
  EXPECT_EQ(selected_name(), "b.txt");

  // Closing the folder again keeps the selection on it.
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::activate_row(t, cx, 0); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a-", "0:b.txt"}));
  EXPECT_EQ(t().selected, 0u);

  // Escape asks to leave.
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::cancel(t, cx); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[1].path);

  // A row that is no longer there does nothing.
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::activate_row(t, cx, 99); });
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Tree, TypingSelectsTheFirstFileAndFoldersStayOpenWhileFiltering) {
  make();
  files({"b.txt", "a/x.txt", "a/b/y.txt"});
  type("y");
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a+", "1:b+", "2:y.txt"}));
  EXPECT_EQ(t().selected, 2u);
  // Enter on a folder while filtering changes nothing.
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::activate_row(t, cx, 0); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a+", "1:b+", "2:y.txt"}));
  EXPECT_TRUE(t().expanded.empty());
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::confirm(t, cx); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].path, "a/b/y.txt");

  type("zzz");
  EXPECT_TRUE(t().rows.empty());
  EXPECT_EQ(t().message(), "No file matches");
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::select_next(t, cx); });
  update([](FileTree& t, file_tree::Cx& cx) { file_tree::confirm(t, cx); });
  EXPECT_EQ(t().selected, 0u);
  EXPECT_EQ(events.size(), 1u);

  // Clearing the filter brings back the folders as they were, row 0 selected.
  type("");
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a-", "0:b.txt"}));
  EXPECT_EQ(t().selected, 0u);
}

TEST_F(Tree, AFilterTypedBeforeTheListArrivesShapesTheFirstRows) {
  make();
  type("x.t");
  EXPECT_EQ(t().message(), "Loading…");
  files({"b.txt", "a/x.txt"});
  EXPECT_EQ(rows(), (std::vector<std::string>{"0:a+", "1:x.txt"}));
}

TEST_F(Tree, ThePreferredFileStartsWithItsFoldersOpenAndSelected) {
  make("src/ui/main.txt");
  EXPECT_EQ(t().expanded, (std::unordered_set<std::string>{"src", "src/ui"}));
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) paths.push_back("src/a" + std::to_string(i) + ".txt");
  paths.push_back("src/ui/main.txt");
  paths.push_back("top.txt");
  files(paths);
  EXPECT_EQ(selected_name(), "main.txt");
  EXPECT_EQ(t().rows[t().selected].depth, 2u);
  EXPECT_EQ(t().selected, 2u) << "src, src/ui, then main.txt";
  EXPECT_TRUE(t().scroll.state().pending_centered) << "the row is asked into the middle of the list";
  EXPECT_EQ(t().scroll.state().pending, std::optional<std::size_t>(2));
}

TEST_F(Tree, APreferredFileNotListedLeavesRowZero) {
  make("gone/old.txt");
  files({"b.txt", "a/x.txt"});
  EXPECT_EQ(t().selected, 0u);
}

TEST_F(Tree, AFailedReadShowsOnlyItsTextAndAnEmptyRepositorySaysSo) {
  make();
  update([](FileTree& t, file_tree::Cx& cx) {
    file_tree::set_files(t, cx, std::unexpected(Error("not a git repository").context("can't list the files")));
  });
  EXPECT_EQ(t().message(), "can't list the files: not a git repository");
  type("a");
  EXPECT_EQ(t().message(), "can't list the files: not a git repository");
  EXPECT_TRUE(t().rows.empty());

  files({});
  EXPECT_EQ(t().message(), "No files in this repository yet");
  type("");
  EXPECT_EQ(t().message(), "No files in this repository yet");
}

}  // namespace
