#pragma once
// The app's version text.

#include <string_view>

namespace app_main {
inline constexpr std::string_view APP_VERSION = "1.1.17";
}
