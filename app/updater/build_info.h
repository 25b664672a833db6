#pragma once
// The build's values for updates: the running version, the release server,
// the key that signs releases, this build's archive and the User-Agent. The
// release server and the key are build settings (VANTREL_RELEASE_BASE and
// VANTREL_UPDATE_PUBLIC_KEY); without them the program never checks.

#include <string_view>

#include "main/version.h"

#ifndef VANTREL_RELEASE_BASE
#define VANTREL_RELEASE_BASE ""
#endif
#ifndef VANTREL_UPDATE_PUBLIC_KEY
#define VANTREL_UPDATE_PUBLIC_KEY ""
#endif

namespace updater {

inline constexpr std::string_view CURRENT_VERSION = app_main::APP_VERSION;
// An https address without a trailing slash, or empty.
inline constexpr std::string_view RELEASE_BASE = VANTREL_RELEASE_BASE;
// A minisign public key's base64 line, or empty.
inline constexpr std::string_view UPDATE_PUBLIC_KEY = VANTREL_UPDATE_PUBLIC_KEY;
inline constexpr std::string_view ASSET_KEY = "linux-x86_64";
inline constexpr std::string_view UPDATE_USER_AGENT = "Vantrel/1.1.17";
static_assert(UPDATE_USER_AGENT.substr(8) == CURRENT_VERSION);

}  // namespace updater
