#pragma once
// Reading a target text (a `--target` value, or the key text a comment
// stored) back into a Target. Every text names some target: one that names
// nothing else is taken as a commit revision, so a wrong text shows up when
// the target is resolved, not here.

#include <string_view>

#include "target/target.h"

namespace target {

// The target a text names. White space around the text is ignored; words
// and prefixes are matched exactly and case-sensitively. Reads every form
// Target::key writes, and the aliases "wt", "uncommitted", "cached",
// "index" and "since-handoff". Pure.
Target parse(std::string_view text);

}  // namespace target
