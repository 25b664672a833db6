#pragma once
// Message lookup: every text the app shows is a message of the embedded
// English catalogue, looked up by id.
//
//   i18n::t("menu-fetch")
//   i18n::t("flash-staged-files", {{"count", 3}})
//   i18n::t("toast-open-failed", {{"name", std::string("repo")}})
//
// Counts and the numbers a message selects on are passed as numbers,
// everything else as text. An id no loaded language has gives
// "No localization for id: \"<id>\"". Safe on any thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace i18n {

// One argument value: a text or a number.
using ArgValue = std::variant<std::string, double>;

struct Arg {
  std::string name;  // without the "$"
  ArgValue value;
  Arg(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Arg(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
  Arg(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Arg(std::string n, double v) : name(std::move(n)), value(v) {}
  Arg(std::string n, int v) : name(std::move(n)), value(static_cast<double>(v)) {}
  Arg(std::string n, long v) : name(std::move(n)), value(static_cast<double>(v)) {}
  Arg(std::string n, long long v) : name(std::move(n)), value(static_cast<double>(v)) {}
  Arg(std::string n, unsigned v) : name(std::move(n)), value(static_cast<double>(v)) {}
  Arg(std::string n, unsigned long v) : name(std::move(n)), value(static_cast<double>(v)) {}
  Arg(std::string n, unsigned long long v) : name(std::move(n)), value(static_cast<double>(v)) {}
};

using Args = std::vector<Arg>;

// The lookup (the `t!` of the views).
std::string t(std::string_view id);
std::string t(std::string_view id, const Args& args);

}  // namespace i18n
