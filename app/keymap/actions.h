#pragma once
// Every command of the app is one of these action types: data-less values
// whose type names the command ("vantrel::Quit", "diff::NextHunk"). Key
// bindings, menu items, palette entries and buttons hold them; the views
// listen for them on the elements that carry their key contexts.
//
// Listeners: vantrel:: the Workspace (vantrel::Quit application-wide);
// diff:: the DiffView (SubmitComment and CancelComment on the composer);
// text_input:: the TextInput; branch_picker:: the BranchPicker (the command
// palette reuses Cancel, Confirm, SelectNext and SelectPrev); commit_list::
// and commit_box:: the RepoView; file_tree:: the FileTree; settings:: the
// SettingsPanel.
//
// Registration with the framework's action registry is keymap::register_actions()
// (keymap/keymap.h).

#include "framework/actions.h"

// The list of every action type, for code that walks all of them:
// VANTREL_ACTIONS(X) calls X(ns, Name) once per action.
#define VANTREL_ACTIONS(X) \
  X(vantrel, About) \
  X(vantrel, CheckForUpdates) \
  X(vantrel, CloseTab) \
  X(vantrel, Fetch) \
  X(vantrel, FileHistory) \
  X(vantrel, InstallCli) \
  X(vantrel, NextTab) \
  X(vantrel, OpenCommandPalette) \
  X(vantrel, OpenLicenses) \
  X(vantrel, OpenRepo) \
  X(vantrel, OpenSettings) \
  X(vantrel, PrevTab) \
  X(vantrel, Pull) \
  X(vantrel, Push) \
  X(vantrel, Quit) \
  X(vantrel, Refresh) \
  X(vantrel, StageAll) \
  X(vantrel, SwitchBranch) \
  X(vantrel, Tab1) \
  X(vantrel, Tab2) \
  X(vantrel, Tab3) \
  X(vantrel, Tab4) \
  X(vantrel, Tab5) \
  X(vantrel, Tab6) \
  X(vantrel, Tab7) \
  X(vantrel, Tab8) \
  X(vantrel, Tab9) \
  X(vantrel, ToggleAllBranches) \
  X(vantrel, ToggleSidebar) \
  X(vantrel, UndoDiscard) \
  X(diff, Bottom) \
  X(diff, CancelComment) \
  X(diff, ClearSelection) \
  X(diff, CollapseAll) \
  X(diff, Copy) \
  X(diff, CopyNewSide) \
  X(diff, DiscardSelection) \
  X(diff, ExpandAll) \
  X(diff, LineDown) \
  X(diff, LineUp) \
  X(diff, MoreContext) \
  X(diff, NextComment) \
  X(diff, NextFile) \
  X(diff, NextHunk) \
  X(diff, PageDown) \
  X(diff, PageUp) \
  X(diff, PrevComment) \
  X(diff, PrevFile) \
  X(diff, PrevHunk) \
  X(diff, SelectAll) \
  X(diff, StageSelection) \
  X(diff, SubmitComment) \
  X(diff, ToggleFile) \
  X(diff, ToggleLayout) \
  X(diff, ToggleWholeFile) \
  X(diff, Top) \
  X(diff, UnstageSelection) \
  X(text_input, Backspace) \
  X(text_input, Copy) \
  X(text_input, Cut) \
  X(text_input, Delete) \
  X(text_input, DeleteToStart) \
  X(text_input, DeleteWordLeft) \
  X(text_input, Down) \
  X(text_input, End) \
  X(text_input, Home) \
  X(text_input, Left) \
  X(text_input, Newline) \
  X(text_input, Paste) \
  X(text_input, Right) \
  X(text_input, SelectAll) \
  X(text_input, SelectDown) \
  X(text_input, SelectEnd) \
  X(text_input, SelectHome) \
  X(text_input, SelectLeft) \
  X(text_input, SelectRight) \
  X(text_input, SelectUp) \
  X(text_input, SelectWordLeft) \
  X(text_input, SelectWordRight) \
  X(text_input, ShowCharacterPalette) \
  X(text_input, Up) \
  X(text_input, WordLeft) \
  X(text_input, WordRight) \
  X(branch_picker, Cancel) \
  X(branch_picker, Confirm) \
  X(branch_picker, ConfirmCompare) \
  X(branch_picker, ConfirmWorktree) \
  X(branch_picker, SelectNext) \
  X(branch_picker, SelectPrev) \
  X(branch_picker, ShowInGraph) \
  X(commit_list, ExtendNext) \
  X(commit_list, ExtendPrev) \
  X(commit_list, LeaveCommits) \
  X(commit_list, NextCommit) \
  X(commit_list, PrevCommit) \
  X(file_tree, Cancel) \
  X(file_tree, Confirm) \
  X(file_tree, SelectNext) \
  X(file_tree, SelectPrev) \
  X(commit_box, Commit) \
  X(commit_box, NextField) \
  X(settings, CloseSettings)

VANTREL_ACTIONS(FW_ACTION)
