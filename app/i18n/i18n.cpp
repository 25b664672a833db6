/*
 * Decides which languages the process uses, loads their embedded messages and answers lookups by
 * id. The first t() call creates the process-wide loader from the environment; its constructor
 * negotiates languages, parses a file for each into a bundle and sets up the bundles. After that a
 * lookup just walks the bundles in preference order, through const methods. Pseudo-localisation
 * hooks in as a transform on each bundle, and its factor is also published in g_factor for the
 * one-argument pseudo_localize.
 */
#include "i18n/i18n.h"

#include <unicode/uchar.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "assets/embedded.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "i18n/fluent.h"

namespace i18n {

namespace {

// Forms the file path "<language>/vantrel-app.ftl" in the loader. It must agree with the names in
// FILES, or no file is found and the loader panics.
constexpr std::string_view DOMAIN = "vantrel-app";
constexpr std::string_view FALLBACK = "en-US";
// The embedded message files, by language.
constexpr std::string_view FILES[] = {"en-US/vantrel-app.ftl"};

// Folds ASCII letters and leaves other bytes alone, so the result does not depend on the C locale
// as std::tolower would.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True for an empty text, which is why the callers also test the length.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }

// Splits at "-" or "_" and keeps empty pieces: "en-" gives "en" and "", and "" gives one empty
// piece. The list is therefore never empty, which front() and tags[0] rely on. The views point
// into text and must not outlive it.
std::vector<std::string_view> subtags(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string language_subtag(std::string_view id) { return lower(subtags(id).front()); }

// The process-wide factor of pseudo_localize(text): set at most once.
std::atomic<float> g_factor{0};
// The first loader with a factor sets g_factor; later ones leave it and use their own value in
// their bundles' transforms.
std::once_flag g_factor_once;

// A 32-bit float in the usual decimal syntax: an optional sign, digits with
// an optional fraction and exponent, or inf / infinity / nan.
std::optional<float> parse_f32(std::string_view s) {
  // The syntax is checked by hand because strtof alone would also take hexadecimal, leading white
  // space and trailing text. "0x2" stops at the x and is refused below.
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::string l = lower(body);
  // The words need no digit check and go straight to strtof.
  if (l == "inf" || l == "infinity" || l == "nan") {
  } else {
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && digit(body[i])) ++i, ++frac_digits;
    }
    // "1." and ".5" pass, "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < body.size() && digit(body[i])) ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
  }
  // strtof needs a terminated string, which a view does not promise. The copy is of s, not body,
  // so that the sign is kept.
  std::string text(s);
  return std::strtof(text.c_str(), nullptr);
}

// The accented letters that stand for a..z and A..Z.
constexpr char32_t ACCENTED[52] = {
    0x00E1, 0x0180, 0x00E7, 0x0111, 0x00E9, 0x0192, 0x011D, 0x0125, 0x00ED, 0x0135, 0x0137, 0x013A, 0x0271,
    0x00F1, 0x00F3, 0x00FE, 0x01EB, 0x0155, 0x0161, 0x0163, 0x00FA, 0x1E7D, 0x0175, 0x1E8B, 0x00FD, 0x017E,
    0x00C1, 0x0181, 0x00C7, 0x0110, 0x00C9, 0x0191, 0x011C, 0x0124, 0x00CD, 0x0134, 0x0136, 0x0139, 0x1E40,
    0x00D1, 0x00D3, 0x00DE, 0x01EA, 0x0154, 0x0160, 0x0162, 0x00DA, 0x1E7C, 0x0174, 0x1E8A, 0x00DD, 0x017D};

// An unset variable and one that is not valid UTF-8 both give nothing, while a variable set to ""
// gives an empty string. Callers that treat empty as unset check for it.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!utf8::valid(s)) return std::nullopt;
  return s;
}

}  // namespace

// --- embedded files ---

std::vector<std::string_view> Localizations::file(std::string_view path) const {
  // Backslashes are turned into slashes in a copy; otherwise the match is exact, including upper
  // and lower case.
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  for (auto name : FILES) {
    if (p.size() == name.size() && p == name) {
      auto text = assets::embedded_text(name);
      if (text) return {*text};
    }
  }
  return {};
}

std::vector<std::string> Localizations::file_names() const { return {std::begin(FILES), std::end(FILES)}; }

std::vector<std::string> Localizations::languages() const {
  std::vector<std::string> out;
  // For "en-US/vantrel-app.ftl" the slash is at 5, so "en-US" is kept.
  for (auto name : FILES) out.emplace_back(name.substr(0, name.find('/')));
  return out;
}

// --- languages ---

bool is_language_identifier(std::string_view text) {
  // Reads the subtags from left to right, with i as the next one not yet accepted: language with
  // optional script, or script alone, then an optional region, then variants. The letter tests
  // pass on an empty subtag, so the length test beside them is what rejects "en-" and "en--US".
  auto tags = subtags(text);
  std::size_t i = 0;
  auto len = [&](std::size_t k) { return tags[k].size(); };
  if (tags.size() == 1 && lower(tags[0]) == "root") return true;
  // language, or a script alone
  if (all_of(tags[0], alpha) && (len(0) == 2 || len(0) == 3 || (len(0) >= 5 && len(0) <= 8))) {
    // A first subtag of four letters is not a language but a script, and goes to the next branch.
    ++i;
    if (i < tags.size() && len(i) == 4 && all_of(tags[i], alpha)) ++i;
  } else if (len(0) == 4 && all_of(tags[0], alpha)) {
    ++i;
  } else {
    return false;
  }
  // Two letters or three digits, as in "US" or "419". The region is optional, so a subtag that
  // does not fit is left for the variant loop.
  if (i < tags.size() && ((len(i) == 2 && all_of(tags[i], alpha)) || (len(i) == 3 && all_of(tags[i], digit)))) ++i;
  for (; i < tags.size(); ++i) {
    // "de-CH-1901" passes because 1901 has four characters and starts with a digit. The "x" in
    // "en-US-x" is too short.
    bool variant = all_of(tags[i], alnum) &&
                   ((len(i) >= 5 && len(i) <= 8) || (len(i) == 4 && digit(tags[i][0])));
    if (!variant) return false;
  }
  return true;
}

std::vector<std::string> negotiate_languages(const std::vector<std::string>& requested,
                                             const std::vector<std::string>& offered, const std::string& fallback) {
  std::vector<std::string> out;
  // Adds a language once and keeps its first position. The entries are spelled as offered, not as
  // requested, since they later form file paths.
  auto add = [&](const std::string& l) {
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  };
  for (const auto& r : requested) {
    if (!is_language_identifier(r)) continue;
    // The exact language first, then the others of the same language.
    for (const auto& o : offered)
      if (lower(o) == lower(r)) add(o);
    // With en-US, fr-FR and fr-CA offered, a request for fr-CA has already added fr-CA; this pass
    // adds fr-FR behind it.
    for (const auto& o : offered)
      if (language_subtag(o) == language_subtag(r)) add(o);
  }
  // Makes the result non-empty even when nothing was requested or matched.
  add(fallback);
  return out;
}

Loader::Options options_from_environment() {
  Loader::Options o;
  o.lang = env("VANTREL_LANG");
  o.pseudo = env("VANTREL_PSEUDO");
  // The system's preferred languages: LANGUAGE (a list), else the locale.
  auto from_locale = [](std::string v) -> std::optional<std::string> {
    // Cuts the encoding and the modifier: "nl_NL.UTF-8@euro" becomes "nl_NL". This comes before
    // the test for "C", so "C.UTF-8" is dropped as well.
    v = v.substr(0, v.find_first_of(".@"));
    if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
    for (char& c : v)
      if (c == '_') c = '-';
    return v;
  };
  if (auto list = env("LANGUAGE")) {
    std::size_t start = 0;
    // The <= lets a last empty entry through once; start then becomes size + 1 and the loop ends.
    // from_locale drops empty entries.
    while (start <= list->size()) {
      std::size_t end = list->find(':', start);
      if (end == std::string::npos) end = list->size();
      if (auto l = from_locale(list->substr(start, end - start))) o.system_languages.push_back(*l);
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first variable that is set and not empty decides, even if its value is "C": the break is
    // outside the inner test, so LC_ALL=C hides LANG.
    if (auto v = env(name); v && !v->empty()) {
      if (auto l = from_locale(*v)) o.system_languages.push_back(*l);
      break;
    }
  }
  return o;
}

// --- pseudo-localisation ---

std::optional<float> pseudo_factor_from(std::string_view value) {
  auto n = parse_f32(utf8::trim(value));
  if (!n || std::isnan(*n)) return std::nullopt;
  // Infinity also ends here and becomes the cap.
  if (*n > 1) return std::min(*n, MAX_PSEUDO_FACTOR);
  // Values up to 1 act as a plain switch: "1" and "0.5" both give the default factor.
  if (*n > 0) return DEFAULT_PSEUDO_FACTOR;
  return std::nullopt;
}

std::string pseudo_localize(std::string_view text) {
  // 0 means that no loader has set a factor yet. The acquire pairs with the release store in the
  // Loader constructor.
  float f = g_factor.load(std::memory_order_acquire);
  return pseudo_localize(text, f > 0 ? f : DEFAULT_PSEUDO_FACTOR);
}

std::string pseudo_localize(std::string_view text, float factor) {
  std::string_view body = utf8::trim(text);
  // Must come before the pointer subtraction below, which needs a body that lies inside text.
  if (body.empty()) return std::string(text);
  std::string_view leading = text.substr(0, static_cast<std::size_t>(body.data() - text.data()));
  std::string_view trailing = text.substr(leading.size() + body.size());

  std::string mapped;
  std::vector<std::string> letters;
  // Counts characters of the body, not bytes, so accented input is not lengthened more than ASCII.
  std::size_t n = 0;
  for (std::size_t i = 0; i < body.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    // A result of 0 marks invalid input, and bad then tells how many bytes to copy and step over.
    std::size_t len = utf8::decode(body, i, cp, bad);
    ++n;
    if (len == 0) {
      // An invalid byte is copied as it is and counts as one character.
      mapped.append(body.substr(i, bad));
      i += bad;
      continue;
    }
    if (cp >= 'a' && cp <= 'z') cp = ACCENTED[cp - 'a'];
    else if (cp >= 'A' && cp <= 'Z') cp = ACCENTED[26 + (cp - 'A')];
    std::string ch;
    utf8::append(ch, cp);
    // Letters outside ASCII are collected too, so "ü" can be its own filler. Spaces, digits and
    // punctuation are not.
    if (u_isUAlphabetic(static_cast<UChar32>(cp))) letters.push_back(ch);
    mapped += ch;
    i += len;
  }

  // Filler length: ceil((factor - 1) * n) in 32-bit arithmetic, saturated,
  // at least 2. The factor is capped so that no text grows without bound.
  factor = std::min(factor, MAX_PSEUDO_FACTOR);
  // "Refreshed" has 9 characters; at 1.4 that is 0.4 * 9 = 3.6, so 4 filler letters.
  float want = std::ceil((factor - 1.0f) * static_cast<float>(n));
  std::uint64_t filler = 0;
  // A factor of 1 or less gives no positive length, and NaN fails the comparison too. Casting a
  // negative or NaN float to an unsigned type would be undefined.
  if (want > 0) {
    // As a float this literal rounds to 2^64, the first value that no longer fits, so the cast
    // below is never out of range.
    filler = want >= 18446744073709551615.0f ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(want);
  }
  filler = std::max<std::uint64_t>(filler, 2);

  std::string out(leading);
  out += '[';
  out += mapped;
  // Without letters, as in "·", there is no filler; the test also keeps the modulo from dividing
  // by zero.
  if (!letters.empty())
    for (std::uint64_t k = 0; k < filler; ++k) out += letters[k % letters.size()];
  out += ']';
  out += trailing;
  return out;
}

// --- the loader ---

Loader::Loader(const Options& options, const Localizations& files) {
  std::vector<std::string> requested;
  // An explicit language replaces the system's list completely. If it is not an identifier,
  // nothing is requested and the fallback alone is loaded.
  if (options.lang) {
    if (is_language_identifier(*options.lang)) requested.push_back(*options.lang);
  } else {
    for (const auto& l : options.system_languages)
      if (is_language_identifier(l)) requested.push_back(l);
  }
  // A language without a file adds no bundle. Parse errors and refused ids are not looked at here;
  // the catalogue tests check for them.
  auto load = [&](const std::string& language) {
    auto file = files.file(language + "/" + std::string(DOMAIN) + ".ftl");
    if (file.empty()) return;
    auto bundle = std::make_unique<fluent::Bundle>(language);
    for (auto text : file) bundle->add_resource(fluent::parse(text));
    bundles_.push_back(std::move(bundle));
  };
  // The load order is the lookup order, with the fallback last unless a request already brought it
  // in.
  for (const auto& language : negotiate_languages(requested, files.languages(), std::string(FALLBACK))) load(language);
  if (bundles_.empty()) load(std::string(FALLBACK));
  if (bundles_.empty()) panic("the bundled English messages load");

  // Arguments go to the clipboard and to git: no isolation marks around them.
  for (auto& b : bundles_) b->set_use_isolating(false);

  if (options.pseudo) pseudo_factor_ = pseudo_factor_from(*options.pseudo);
  if (pseudo_factor_) {
    float f = *pseudo_factor_;
    // The factor is captured by value here and in the transform below, so neither refers back to
    // this Loader, which may be moved.
    std::call_once(g_factor_once, [f] { g_factor.store(f, std::memory_order_release); });
    for (auto& b : bundles_) b->set_transform([f](std::string_view piece) { return pseudo_localize(piece, f); });
  }
}

// The destructor and the move constructor are defined here because the header just
// forward-declares Bundle, and deleting through unique_ptr needs the complete type.
Loader::~Loader() = default;
Loader::Loader(Loader&&) noexcept = default;

std::vector<std::string> Loader::languages() const {
  std::vector<std::string> out;
  for (const auto& b : bundles_) out.push_back(b->locale());
  return out;
}

// A message counts when it has a value, the part that format turns into text.
bool Loader::has_message(std::string_view id) const {
  for (const auto& b : bundles_)
    if (const auto* m = b->message(id); m && m->value) return true;
  return false;
}

// Falls back per message: an id absent from the first language is looked up in the next. No error
// list is passed, so a missing argument shows in the text as "{$count}".
std::string Loader::format(std::string_view id, const Args& args) const {
  for (const auto& b : bundles_)
    if (auto text = b->format(id, args)) return *text;
  return "No localization for id: \"" + std::string(id) + "\"";
}

const Loader& loader() {
  // The language initialises a local static once, even when several threads arrive together.
  // Changes to the environment after the first lookup have no effect.
  static const Loader instance(options_from_environment());
  return instance;
}

std::string t(std::string_view id) { return loader().format(id, {}); }
std::string t(std::string_view id, const Args& args) { return loader().format(id, args); }

}  // namespace i18n
