#include "cli/records_json.h"

#include <algorithm>

#include "base/utf8.h"
#include "cli/json_output.h"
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
      if (side.id == target::EMPTY_TREE || side.id.empty() || side.id.front() == '-') return std::nullopt;
      return git::blob_at(repo, side.id, path);
  }
  return std::nullopt;
}

std::optional<anchor::Relocation> CommentLocator::locate(const review::Comment& comment) {
  std::optional<std::string> bytes;
  if (comment.side == review::Side::New) {
    bytes = git::read_worktree_file(repo_, comment.file);
  } else {
    const std::string text = comment.target.value_or("branch");
    auto it = old_sides_.find(text);
    if (it == old_sides_.end()) {
      auto resolved = target::resolve(target::parse(text), repo_);
      it = old_sides_.emplace(text, resolved ? std::optional(resolved->old_side) : std::nullopt).first;
    }
    if (!it->second) return std::nullopt;
    bytes = side_file_bytes(repo_, *it->second, comment.file);
  }
  if (!bytes) return std::nullopt;
  return anchor::relocate_in_text(comment, utf8::lossy(*bytes));
}

std::optional<anchor::Relocation> locate_comment(const git::Repo& repo, const review::Comment& comment) {
  return CommentLocator(repo).locate(comment);
}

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
  CommentLocator locator(repo);
  for (const review::Comment& c : threads) out.emplace_back(c, locator.locate(c));
  return out;
}

Json threads_json(std::span<const PlacedThread> threads) {
  Json out = Json::array();
  for (const auto& [c, place] : threads) out.push_back(comment_json(c, place));
  return out;
}

Json placed_threads_json(std::span<const review::Comment> threads, const git::Repo& repo) {
  Json out = Json::array();
  CommentLocator locator(repo);
  for (const review::Comment& c : threads) out.push_back(comment_json(c, locator.locate(c)));
  return out;
}

Json added_comments_json(std::span<const review::Comment> comments) {
  Json out = Json::array();
  for (const review::Comment& c : comments) out.push_back(comment_json(c));
  return out;
}

Json thread_events_json(std::span<const review::Comment> threads, const git::Repo& repo) {
  Json out = Json::array();
  CommentLocator locator(repo);
  for (const review::Comment& c : threads) {
    Json t = Json::object();
    t["comment"] = comment_json(c, locator.locate(c));
    t["events"] = Json::array();
    out.push_back(std::move(t));
  }
  return out;
}

// ---- Commits ----

std::vector<history::CommitRecord> collect_commits(const git::Repo& repo, const target::ResolvedTarget& resolved) {
  std::vector<history::CommitRecord> out;
  for (const std::string& id : resolved.commits) {
    // An id is one commit: never a text git would read as an option, nor one
    // of the ref selections ("--all") that log_commits lets through.
    if (id.empty() || id.front() == '-') continue;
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
    out.push_back({b.current ? "head" : b.remote ? "remote" : "branch", b.name});
  }
  for (const git::TagRecord& t : refs.tags)
    if (t.id == id) out.push_back({"tag", t.name});
  std::stable_sort(out.begin(), out.end(),
                   [](const RefDecoration& a, const RefDecoration& b) { return kind_rank(a.kind) < kind_rank(b.kind); });
  return out;
}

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
