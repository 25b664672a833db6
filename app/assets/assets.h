#pragma once
// The program's own assets: the two fonts the launch adds to the text
// system, the icons the views draw by path ("icons/branch.svg"), served to
// the framework through Assets, the message catalogue and the licence notices
// bundle. Everything is compiled into the program; nothing is read from disk.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace assets {

// The monospace family the views draw code with.
inline constexpr std::string_view MONO_FAMILY = "JetBrains Mono";

// The font files, Regular first, then Bold.
std::vector<std::span<const std::byte>> fonts();

// An icon by name ("branch") or by path ("icons/branch.svg"); nothing for an
// unknown one.
std::optional<std::span<const std::byte>> icon(std::string_view name);

// The names of every icon ("branch", "window-close", ...).
std::vector<std::string> icon_names();

// The asset source handed to the framework: it serves the icons by their
// exact paths and lists nothing.
class Assets final : public fw::AssetSource {
 public:
  Result<std::optional<std::span<const std::byte>>> load(std::string_view path) const override;
  Result<std::vector<std::string>> list(std::string_view path) const override;
};

// The English message catalogue (UTF-8 Fluent source).
std::string_view catalogue();

}  // namespace assets
