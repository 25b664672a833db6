#pragma once
// Message lookup: every text the app shows is a message of the embedded
// English catalogue, looked up by id.
//
//   i18n::t("menu-fetch")
//   i18n::t("flash-discarded-lines", {{"count", 3}})
//   i18n::t("toast-open-failed", {{"name", std::string("repo")}})
//
// Counts and the numbers a message selects on are passed as numbers,
// everything else as text. An id no loaded language has gives
// "No localization for id: \"<id>\"". Safe on any thread.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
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

// --- the message loader ---

// The embedded Fluent files, addressed as "<language>/vantrel-app.ftl".
class Localizations {
 public:
  // The file at a relative path (either slash accepted): one view of the
  // embedded text, or nothing.
  std::vector<std::string_view> file(std::string_view path) const;
  // The embedded file names.
  std::vector<std::string> file_names() const;
  // The languages offered: the first path component of each file name.
  std::vector<std::string> languages() const;
};

namespace fluent {
class Bundle;
}

// The process's languages and their messages, fixed when it is created.
class Loader {
 public:
  struct Options {
    // The value of VANTREL_LANG, when set and valid UTF-8.
    std::optional<std::string> lang;
    // The value of VANTREL_PSEUDO, when set and valid UTF-8.
    std::optional<std::string> pseudo;
    // The system's preferred interface languages, in its order.
    std::vector<std::string> system_languages;
  };
  // Panics with "the bundled English messages load" when not even the
  // English file loads.
  explicit Loader(const Options& options, const Localizations& files = {});
  ~Loader();
  Loader(Loader&&) noexcept;

  // The loaded languages, in preference order.
  std::vector<std::string> languages() const;
  // The pseudo-localisation factor, when it is on.
  std::optional<float> pseudo_factor() const { return pseudo_factor_; }
  // The first loaded language's text for the id; "No localization for id:
  // \"<id>\"" when none has it.
  std::string format(std::string_view id, const Args& args) const;
  bool has_message(std::string_view id) const;

 private:
  std::vector<std::unique_ptr<fluent::Bundle>> bundles_;
  std::optional<float> pseudo_factor_;
};

// The process-wide loader, created on first use from the environment.
const Loader& loader();

// The options the environment gives: VANTREL_LANG, VANTREL_PSEUDO and the
// system languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
Loader::Options options_from_environment();

// Whether a text is a language identifier ("en-US", "fr", "zh_Hant_TW").
bool is_language_identifier(std::string_view text);

// The offered languages that match the requested ones (same language
// subtag), in the request's order, then the default when it is not among
// them.
std::vector<std::string> negotiate_languages(const std::vector<std::string>& requested,
                                             const std::vector<std::string>& offered, const std::string& fallback);

// The pseudo-localisation factor a VANTREL_PSEUDO value asks for: the number
// when above 1 (at most MAX_PSEUDO_FACTOR), 1.4 when above 0 and at most 1,
// nothing (off) otherwise.
inline constexpr float MAX_PSEUDO_FACTOR = 10.0f;
inline constexpr float DEFAULT_PSEUDO_FACTOR = 1.4f;
std::optional<float> pseudo_factor_from(std::string_view value);

// The pseudo-localisation of one text piece: the body (without its outer
// white space) with its ASCII letters accented, lengthened by a filler of
// its own letters and put in brackets; outer white space kept; a blank piece
// is returned as it is. The first form uses the process's factor (1.4 until
// the loader sets it).
std::string pseudo_localize(std::string_view text);
std::string pseudo_localize(std::string_view text, float factor);

}  // namespace i18n
