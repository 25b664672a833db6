#include "git/snapshot.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h>

#include "base/utf8.h"
#include "git/refs.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace git {

namespace {

// The runs of one attempt: a private index file and, optionally, a private
// object folder with the repository's store as alternate.
struct PrivateRun {
  PrivateIndex index;
  Result<std::string> operator()(const std::vector<std::string>& args) const { return run_with_index(index, args); }
};

// Whether the repository in `folder` has a commit checked out.
bool has_head_commit(const fs::path& folder) {
  platform::Command cmd = base_command();
  cmd.cwd = folder.string();
  cmd.arg("rev-parse").arg("--verify").arg("--quiet").arg("HEAD^{commit}");
  auto out = platform::output(std::move(cmd));
  return out && out->status.success();
}

// The untracked nested repositories (relative to the top) that have no commit
// checked out; git's "add" refuses them and so the whole snapshot.
std::vector<std::string> nested_repos_without_commits(const Repo& repo, const PrivateRun& run_private) {
  std::vector<std::string> out;
  auto listing = run_private({"ls-files", "-z", "--others", "--exclude-standard"});
  if (!listing) return out;
  for (std::string_view entry : textio::split_fields(*listing, '\0')) {
    // Git lists a nested repository as its folder with a trailing "/".
    if (entry.size() < 2 || entry.back() != '/') continue;
    std::string folder(entry.substr(0, entry.size() - 1));
    if (!has_head_commit(repo.top / folder)) out.push_back(std::move(folder));
  }
  return out;
}

// The turn of one snapshot index copy in this process. Git updates the copy
// in one run and writes the tree from it in the next; another snapshot's
// refresh in between would swap the file under the second run, and the tree
// would miss the work tree's changes. A snapshot that finds the copy busy
// goes on with its own temporary index instead of waiting.
std::unique_lock<std::mutex> try_index_copy_turn(const fs::path& copy) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::mutex* turn = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[copy.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    turn = slot.get();
  }
  return std::unique_lock<std::mutex>(*turn, std::try_to_lock);
}

}  // namespace

fs::path repository_object_store(const Repo& repo) {
  fs::path store;
  const char* env = std::getenv("GIT_OBJECT_DIRECTORY");
  if (env && *env) {
    store = env;
  } else {
    store = repo.common_dir / "objects";
  }
  std::error_code ec;
  fs::path abs = fs::absolute(store, ec);
  return ec ? store : abs;
}

Result<fs::path> make_private_temp_dir(std::string_view prefix) {
  std::string tmpl = temp_path(prefix).string() + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(Error::from_errno(errno));
  return fs::path(tmpl);
}

Result<std::string> write_snapshot_tree(const Repo& repo, const fs::path& index_file,
                                        const std::optional<fs::path>& object_dir) {
  const fs::path store = repository_object_store(repo);
  // Without an object folder the tree goes into the repository's own store,
  // and only that store is read: a temporary folder that another snapshot set
  // on the Repo meanwhile must not supply the objects, or a tree said to last
  // would vanish with the Repo.
  Repo target = object_dir ? repo.clone() : Repo::new_(repo.top, repo.git_dir, repo.common_dir);
  const PrivateRun run_private{PrivateIndex{std::move(target), index_file, object_dir, store}};

  std::vector<std::string> add = {"add", "--all", "--", ":/"};
  auto added = run_private(add);
  if (!added) {
    const GitError* ge = added.error().git_error();
    if (ge && ge->stderr_text.find("does not have a commit checked out") != std::string::npos) {
      auto excluded = nested_repos_without_commits(repo, run_private);
      if (!excluded.empty()) {
        for (const auto& folder : excluded) add.push_back(":(exclude,literal)" + folder);
        added = run_private(add);
      }
    }
    if (!added) return fail(std::move(added).error());
  }
  auto tree = VT_TRY(run_private({"write-tree"}));
  return std::string(textio::trim(utf8::lossy(tree)));
}

Result<Snapshot> snapshot_tree(const Repo& repo) {
  const fs::path real_index = repo.git_dir / "index";
  std::error_code ec;
  const bool real_exists = fs::exists(real_index, ec);

  const fs::path copy = repo.git_dir / "index.vantrel-snapshot";
  if (auto turn = try_index_copy_turn(copy); turn.owns_lock() && repo.snapshot_objects() == nullptr) {
    bool refresh = !fs::exists(copy, ec);
    if (!refresh && real_exists) {
      std::error_code e1, e2;
      auto real_time = fs::last_write_time(real_index, e1);
      auto copy_time = fs::last_write_time(copy, e2);
      refresh = e1 || e2 || !(real_time < copy_time);
    }
    if (refresh) {
      fs::remove(copy, ec);
      if (real_exists) {
        std::error_code copy_ec;
        fs::copy_file(real_index, copy, fs::copy_options::overwrite_existing, copy_ec);
        if (copy_ec) fs::remove(copy, ec);
      }
    }
    auto tree = write_snapshot_tree(repo, copy, std::nullopt);
    if (tree) return Snapshot{std::move(*tree), false};
  }

  // A private folder of our own for the temporary index (and git's lock file
  // beside it), so no entry made by someone else under a guessable name is used.
  auto index_dir = make_private_temp_dir("vantrel-index");
  if (!index_dir) return fail(std::move(index_dir).error().context("couldn't copy the index"));
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } remove_index{*index_dir};
  const fs::path temp_index = *index_dir / "index";
  if (real_exists) {
    std::error_code copy_ec;
    fs::copy_file(real_index, temp_index, copy_ec);
    if (copy_ec) return fail(Error::from_errno(copy_ec.value()).context("couldn't copy the index"));
  }

  if (repo.snapshot_objects() == nullptr) {
    auto tree = write_snapshot_tree(repo, temp_index, std::nullopt);
    if (tree) return Snapshot{std::move(*tree), false};
  }

  if (repo.snapshot_objects() == nullptr) {
    auto dir = make_private_temp_dir("vantrel-objects");
    if (!dir) return fail(std::move(dir).error().context("couldn't make a folder for the snapshot"));
    if (!repo.set_snapshot_objects(*dir)) {
      std::error_code e;
      fs::remove_all(*dir, e);
    }
  }
  const fs::path* objects = repo.snapshot_objects();
  if (objects == nullptr) return fail("couldn't make a folder for the snapshot");
  auto tree = VT_TRY(write_snapshot_tree(repo, temp_index, *objects));
  return Snapshot{std::move(tree), true};
}

}  // namespace git
