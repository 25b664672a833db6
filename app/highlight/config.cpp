/*
 * Compiles a language's three query texts into one query and keeps the result for the whole
 * process. language_queries() supplies the texts, configuration() rewrites their predicates and
 * hands them to build(), and config_for() runs that once per language behind a once flag. Callers
 * get a pointer into a static slot, or null. prebuild_config() does the same work ahead of need on
 * another thread, and whoever asks meanwhile waits on the same flag.
 */
#include "highlight/config.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "highlight/grammars.h"
#include "highlight/languages.h"
#include "highlight/names.h"
#include "highlight/predicates.h"

namespace highlight {

Result<HighlightConfiguration> HighlightConfiguration::build(const TSLanguage* language, std::string_view name,
                                                             std::string_view highlights,
                                                             std::string_view injections, std::string_view locals) {
  // Injections have to come first: the combined query below is compiled from that text alone, so
  // its pattern numbers and capture ids match those of the joined query.
  std::string source;
  source.reserve(injections.size() + locals.size() + highlights.size());
  source += injections;
  const std::size_t locals_offset = source.size();
  source += locals;
  const std::size_t highlights_offset = source.size();
  source += highlights;

  HighlightConfiguration c;
  c.language = language;
  c.language_name = std::string(name);
  c.query = VT_TRY(Query::compile(language, source));
  for (std::uint32_t i = 0; i < c.query.pattern_count(); ++i) {
    const std::uint32_t start = c.query.start_byte_for_pattern(i);
    // Patterns are numbered in text order, so the counts serve as boundaries. With 100 bytes of
    // injections and 50 of locals, a pattern at byte 40 raises both counts, one at 120 only
    // highlights_pattern_index, one at 150 neither.
    if (start < highlights_offset) {
      ++c.highlights_pattern_index;
      if (start < locals_offset) ++c.locals_pattern_index;
    }
  }

  // Injections marked injection.combined are run over the whole tree at once,
  // by a query of their own; the main query skips them.
  Query combined = VT_TRY(Query::compile(language, injections));
  bool has_combined = false;
  for (std::uint32_t i = 0; i < c.locals_pattern_index; ++i) {
    bool is_combined = false;
    for (const QueryProperty& p : c.query.property_settings(i)) is_combined = is_combined || p.key == "injection.combined";
    if (is_combined) {
      has_combined = true;
      // A disabled pattern keeps its number, so the boundaries found above still hold.
      c.query.disable_pattern(i);
    } else {
      combined.disable_pattern(i);
    }
  }
  if (has_combined) c.combined_injections_query = std::move(combined);

  for (std::uint32_t i = 0; i < c.query.pattern_count(); ++i) {
    bool non_local = false;
    for (const auto& [prop, positive] : c.query.property_predicates(i))
      non_local = non_local || (!positive && prop.key == "local");
    c.non_local_variable_patterns.push_back(non_local);
  }

  const auto& names = c.query.capture_names();
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (n == "injection.content") c.injection_content_capture_index = i;
    else if (n == "injection.language") c.injection_language_capture_index = i;
    else if (n == "local.definition") c.local_def_capture_index = i;
    else if (n == "local.definition-value") c.local_def_value_capture_index = i;
    else if (n == "local.reference") c.local_ref_capture_index = i;
    else if (n == "local.scope") c.local_scope_capture_index = i;
    // Pushed for captures without a recognised name too, so that a capture id indexes the vector
    // directly.
    c.highlight_indices.push_back(highlight_for_capture(n));
  }
  return c;
}

std::optional<HighlightConfiguration> configuration(std::size_t index) {
  if (index >= LANGUAGE_COUNT) return std::nullopt;
  auto queries = language_queries(index);
  if (!queries) return std::nullopt;
  const std::string_view name = LANGUAGES[index].name();
  const auto rewrite = [](const std::string& text) {
    auto t = translate_predicates(text);
    return t ? std::move(*t) : text;
  };
  auto built = HighlightConfiguration::build(queries->language, name, rewrite(queries->highlights),
                                             rewrite(queries->injections), rewrite(queries->locals));
  if (!built) {
    const std::string line =
        fmt::format("vantrel: highlight query for {} failed: {}\n", name, built.error().to_string());
    std::fputs(line.c_str(), stderr);
    return std::nullopt;
  }
  return std::move(*built);
}

namespace {

struct Slot {
  std::once_flag once;
  // Set once the build has ended, well or not, so that config_built() can answer without waiting
  // on the once flag.
  std::atomic<bool> built{false};
  std::optional<HighlightConfiguration> config;
};

std::array<Slot, LANGUAGE_COUNT>& slots() {
  static std::array<Slot, LANGUAGE_COUNT> s;
  return s;
}

}  // namespace

const HighlightConfiguration* config_for(std::size_t index) {
  if (index >= LANGUAGE_COUNT) return nullptr;
  Slot& s = slots()[index];
  // A failed build leaves `config` empty and is not tried again. The release store follows the
  // assignment, so a thread that reads true also sees the finished slot.
  std::call_once(s.once, [&] {
    s.config = configuration(index);
    s.built.store(true, std::memory_order_release);
  });
  return s.config ? &*s.config : nullptr;
}

bool config_built(std::size_t index) {
  return index < LANGUAGE_COUNT && slots()[index].built.load(std::memory_order_acquire);
}

void prebuild_config(std::size_t index) {
  // Only spares a thread: if the slot is being built right now, the new thread waits in call_once
  // and builds nothing.
  if (index >= LANGUAGE_COUNT || config_built(index)) return;
  std::thread([index] { config_for(index); }).detach();
}

}  // namespace highlight
