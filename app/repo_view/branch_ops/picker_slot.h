#pragma once
// What a long operation of the tab tells the open branch picker: its busy
// text while it runs, and its failure.

#include <optional>
#include <string>

#include "framework/app.h"
#include "repo_view/repo_view.h"

namespace branch_ops {

// Sets (or with none clears) the open picker's busy text and clears its
// error; nothing without an open picker.
void picker_busy(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::optional<std::string>& text);
// Shows the failure in the open picker's error box and clears its busy
// text; false when no picker is open.
bool picker_error(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::string& text);

}  // namespace branch_ops
