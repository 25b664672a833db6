#pragma once
// A Workspace without a window, in an app whose configuration folder is a
// temporary one, with the default settings.

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"
#include "workspace/workspace.h"

namespace app_testing {

class WorkspaceFixture : public ::testing::Test {
 protected:
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::Entity<workspace::Workspace> ws = app.insert_entity(workspace::Workspace{});

  void SetUp() override { app.set_global(state::Settings{}); }

  // Opens the folder as the person (activate) or as a restored tab would.
  void open(const std::filesystem::path& path, bool activate = false) {
    ws.update(app, [&](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
      workspace::open_repo(w, cx, path, git::Repo::open(path), activate);
    });
  }
  workspace::Tab tab(std::size_t i) { return ws.read(app).tabs[i]; }
  // What the state file holds now.
  state::AppState saved() { return state::parse(testing_support::read_file(config.path() / "state.json")); }
};

}  // namespace app_testing
