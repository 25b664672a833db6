#pragma once
// The files compiled into the program: icons, the message catalogue, the
// licence notices and the fonts, each under its path below app/assets/
// ("icons/branch.svg", "en-US/vantrel-app.ftl"; the fonts as
// "fonts/JetBrainsMono-Regular.ttf"). The bytes live as long as the process.
// No Qt here: the message loader uses it without the UI.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace assets {

struct EmbeddedFile {
  std::string_view path;
  std::span<const std::byte> bytes;
};

// Every embedded file.
std::span<const EmbeddedFile> embedded_files();

// The bytes of one embedded file (exact path, case-sensitive, forward
// slashes); nothing for any other path.
std::optional<std::span<const std::byte>> embedded(std::string_view path);

// The same as text.
std::optional<std::string_view> embedded_text(std::string_view path);

}  // namespace assets
