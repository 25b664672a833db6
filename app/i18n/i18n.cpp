#include "i18n/i18n.h"

// Placeholder until the message loader lands: every id is missing.
namespace i18n {
std::string t(std::string_view id) { return "No localization for id: \"" + std::string(id) + "\""; }
std::string t(std::string_view id, const Args&) { return t(id); }
}  // namespace i18n
