/*
 * Looks up fonts, icons and the message catalogue in the table of embedded files and hands out
 * views of the stored bytes, not copies. Fonts and the catalogue have to exist, so a missing one
 * ends in a panic, while an unknown icon is an ordinary empty result. The icon functions share one
 * folder prefix and one extension, so a name and a path convert both ways.
 */
#include "assets/assets.h"

#include "assets/embedded.h"
#include "base/panic.h"

namespace assets {

namespace {
constexpr std::string_view ICON_DIR = "icons/";
constexpr std::string_view ICON_EXT = ".svg";

std::span<const std::byte> required(std::string_view path) {
  auto bytes = embedded(path);
  if (!bytes) panic("embedded file missing: " + std::string(path));
  return *bytes;
}
}  // namespace

std::vector<std::span<const std::byte>> fonts() {
  return {required("fonts/JetBrainsMono-Regular.ttf"), required("fonts/JetBrainsMono-Bold.ttf")};
}

std::optional<std::span<const std::byte>> icon(std::string_view name) {
  if (name.starts_with(ICON_DIR) && name.ends_with(ICON_EXT)) return embedded(name);
  // An empty name would otherwise ask for "icons/.svg", and a slash would name a subfolder.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  return embedded(std::string(ICON_DIR) + std::string(name) + std::string(ICON_EXT));
}

std::vector<std::string> icon_names() {
  std::vector<std::string> names;
  for (const auto& f : embedded_files()) {
    if (!f.path.starts_with(ICON_DIR) || !f.path.ends_with(ICON_EXT)) continue;
    // For "icons/branch.svg" this is substr(6, 16 - 6 - 4), which gives "branch". The prefix ends
    // in a slash and the extension starts with a dot, so they cannot overlap and the length cannot
    // drop below zero.
    auto name = f.path.substr(ICON_DIR.size(), f.path.size() - ICON_DIR.size() - ICON_EXT.size());
    if (name.find('/') == std::string_view::npos) names.emplace_back(name);
  }
  return names;
}

Result<std::optional<std::span<const std::byte>>> Assets::load(std::string_view path) const {
  // Only the icons are served, by their exact path.
  if (!path.starts_with(ICON_DIR) || !path.ends_with(ICON_EXT)) return std::nullopt;
  return embedded(path);
}

Result<std::vector<std::string>> Assets::list(std::string_view) const { return std::vector<std::string>{}; }

std::string_view catalogue() {
  auto text = embedded_text("en-US/vantrel-app.ftl");
  if (!text) panic("embedded file missing: en-US/vantrel-app.ftl");
  return *text;
}

}  // namespace assets
