/*
 * Turns source text into a stream of events: pieces of source, and the starts and ends of
 * highlights. Each language found in the text is a layer with its own syntax tree and query
 * cursor, the outermost one covering everything and injected ones parts of it. Impl::next() works
 * on the front layer, which sort_layers() keeps the one with the earliest pending start or end, so
 * the events of all layers merge into source order. Captures drive it: an injection adds layers, a
 * locals match updates scopes, and a highlight opens a span whose end waits on the layer's stack.
 * A cancel flag can stop parsing, querying and the event loop.
 */
#include "highlight/highlighter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <tuple>
#include <vector>

namespace highlight {

namespace {

constexpr std::size_t CANCELLATION_CHECK_INTERVAL = 100;

// A reference that starts before `value_end` doesn't see the definition. Without a value both
// offsets are 0, which hides it from no reference. `name` is a view into the source.
struct LocalDef {
  std::string_view name;
  std::size_t value_start = 0, value_end = 0;
  std::optional<std::uint8_t> highlight;
};

struct LocalScope {
  bool inherits = false;
  std::size_t start = 0, end = SIZE_MAX;
  std::vector<LocalDef> defs;
};

// One language parsed over some ranges of the source. It owns its tree and cursor.
// `highlight_end_stack` holds the ends of the open highlights, the innermost last, and `match`
// with `capture_index` is the capture that peek() has looked at but take() hasn't handed out.
struct Layer {
  TSTree* tree = nullptr;
  TSQueryCursor* cursor = nullptr;
  const HighlightConfiguration* config = nullptr;
  std::vector<std::size_t> highlight_end_stack;
  std::vector<LocalScope> scope_stack;
  std::vector<TSRange> ranges;
  std::size_t depth = 0;
  // The next capture that holds its pattern's text predicates, once looked at.
  bool peeked = false, exhausted = false;
  TSQueryMatch match{};
  std::uint32_t capture_index = 0;

  ~Layer() {
    if (cursor) ts_query_cursor_delete(cursor);
    if (tree) ts_tree_delete(tree);
  }
};

using SortKey = std::tuple<std::size_t, bool, long>;

bool is_cancelled(const std::atomic<std::size_t>* flag) {
  return flag && flag->load(std::memory_order_relaxed) != 0;
}

bool parse_progress(TSParseState* state) {
  return is_cancelled(static_cast<const std::atomic<std::size_t>*>(state->payload));
}

bool query_progress(TSQueryCursorState* state) {
  return is_cancelled(static_cast<const std::atomic<std::size_t>*>(state->payload));
}

// Hands the parser all the text from `byte` on in one piece; a length of 0 tells it that the
// source has ended.
const char* read_source(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const auto* s = static_cast<const std::string_view*>(payload);
  if (byte >= s->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(s->size() - byte);
  return s->data() + byte;
}

// Clips to the source, so a node that reaches past its end gives a shorter text and an empty node
// an empty one.
std::string_view node_text(TSNode n, std::string_view source) {
  const std::size_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s >= source.size() || e <= s) return {};
  return source.substr(s, std::min(e, source.size()) - s);
}

struct Injection {
  std::optional<std::string_view> language;
  std::optional<TSNode> content;
  bool include_children = false;
};

// Captures are read before properties, so a language named in the text wins over one set by the
// pattern, and among the properties the first that yields a language stays. The language is a view
// into the source, a query property or a name held elsewhere, so those have to outlive the result.
Injection injection_for_match(const HighlightConfiguration& config, std::optional<std::string_view> parent_name,
                              const Query& query, const TSQueryMatch& m, std::string_view source) {
  Injection inj;
  for (std::uint16_t i = 0; i < m.capture_count; ++i) {
    const TSQueryCapture& c = m.captures[i];
    if (c.index == config.injection_language_capture_index)
      inj.language = node_text(c.node, source);
    else if (c.index == config.injection_content_capture_index)
      inj.content = c.node;
  }
  for (const QueryProperty& p : query.property_settings(m.pattern_index)) {
    if (p.key == "injection.language") {
      if (!inj.language && p.value) inj.language = std::string_view(*p.value);
    } else if (p.key == "injection.self") {
      if (!inj.language) inj.language = std::string_view(config.language_name);
    } else if (p.key == "injection.parent") {
      if (!inj.language) inj.language = parent_name;
    } else if (p.key == "injection.include-children") {
      inj.include_children = true;
    }
  }
  return inj;
}

// The ranges an injection is parsed over: the content nodes' ranges (without
// their children unless `include_children`), within the parent layer's ranges.
std::vector<TSRange> intersect_ranges(const std::vector<TSRange>& parent_ranges, const std::vector<TSNode>& nodes,
                                      bool include_children) {
  // Walks the gaps between the excluded pieces. A node at 10 to 30 with a child at 15 to 20 gives
  // 10 to 15 and 20 to 30; with children included it stays whole. Each gap is then cut to the
  // parent ranges: 10 to 30 within 0 to 12 and 18 to 40 gives 10 to 12 and 18 to 30. Empty pieces
  // are left out.
  std::vector<TSRange> result;
  if (parent_ranges.empty() || nodes.empty()) return result;
  std::size_t pi = 0;
  TSRange parent = parent_ranges[0];
  for (TSNode node : nodes) {
    TSRange preceding{{0, 0}, ts_node_start_point(node), 0, ts_node_start_byte(node)};
    const TSRange following{ts_node_end_point(node), {UINT32_MAX, UINT32_MAX}, ts_node_end_byte(node), UINT32_MAX};
    std::vector<TSRange> excluded;
    if (!include_children) {
      const std::uint32_t n = ts_node_child_count(node);
      if (n > 0) {
        TSTreeCursor cur = ts_tree_cursor_new(node);
        if (ts_tree_cursor_goto_first_child(&cur)) {
          do {
            const TSNode child = ts_tree_cursor_current_node(&cur);
            excluded.push_back({ts_node_start_point(child), ts_node_end_point(child), ts_node_start_byte(child),
                                ts_node_end_byte(child)});
          } while (ts_tree_cursor_goto_next_sibling(&cur));
        }
        ts_tree_cursor_delete(&cur);
      }
    }
    excluded.push_back(following);
    for (const TSRange& ex : excluded) {
      TSRange range{preceding.end_point, ex.start_point, preceding.end_byte, ex.start_byte};
      preceding = ex;
      if (range.end_byte < parent.start_byte) continue;
      while (parent.start_byte <= range.end_byte) {
        if (parent.end_byte > range.start_byte) {
          if (range.start_byte < parent.start_byte) {
            range.start_byte = parent.start_byte;
            range.start_point = parent.start_point;
          }
          if (parent.end_byte < range.end_byte) {
            if (range.start_byte < parent.end_byte)
              result.push_back({range.start_point, parent.end_point, range.start_byte, parent.end_byte});
            range.start_byte = parent.end_byte;
            range.start_point = parent.end_point;
          } else {
            if (range.start_byte < range.end_byte) result.push_back(range);
            break;
          }
        }
        // `pi` only moves forward, also from one node to the next, so both the nodes and the
        // parent ranges have to come in source order. Past the last parent range nothing more can
        // overlap.
        if (++pi < parent_ranges.size()) {
          parent = parent_ranges[pi];
        } else {
          return result;
        }
      }
    }
  }
  return result;
}

}  // namespace

struct Highlighter::Impl {
  std::string_view source;
  const std::atomic<std::size_t>* cancel = nullptr;
  InjectionCallback injections;
  std::string_view language_name;
  TSParser* parser = nullptr;
  TSQueryCursorOptions query_options{};
  std::vector<std::unique_ptr<Layer>> layers;
  std::size_t byte_offset = 0;
  std::optional<HighlightEvent> next_event;
  std::optional<std::tuple<std::size_t, std::size_t, std::size_t>> last_highlight_range;
  std::size_t iter_count = 0;
  bool failed = false;
  HighlightError error = HighlightError::Cancelled;

  ~Impl() {
    layers.clear();
    if (parser) ts_parser_delete(parser);
  }

  // Returns false so that callers can record the error and leave in one statement.
  bool fail(HighlightError e) {
    failed = true;
    error = e;
    return false;
  }

  // The next capture of a layer whose match holds its text predicates.
  bool peek(Layer& l) {
    if (l.peeked) return true;
    if (l.exhausted) return false;
    while (ts_query_cursor_next_capture(l.cursor, &l.match, &l.capture_index)) {
      if (l.config->query.satisfies_text_predicates(l.match, source)) {
        l.peeked = true;
        return true;
      }
      // Drops the whole match, so its other captures don't come up later.
      ts_query_cursor_remove_match(l.cursor, l.match.id);
    }
    l.exhausted = true;
    // A query halted by query_progress() looks just like one that has run out, so the flag is what
    // tells them apart.
    if (is_cancelled(cancel)) fail(HighlightError::Cancelled);
    return false;
  }

  // Call it only after peek() has returned true; otherwise it hands out the previous capture
  // again.
  std::pair<TSQueryMatch, std::uint32_t> take(Layer& l) {
    peek(l);
    l.peeked = false;
    return {l.match, l.capture_index};
  }

  // Orders layers by position, then ends before starts, then deeper layers first. A capture at 10
  // with an open highlight ending at 8 gives (8, false); one at 8 gives the same, since a tie goes
  // to the end. Depth is negated, so at one position depth 2 sorts before depth 0. None means the
  // layer has nothing left.
  std::optional<SortKey> sort_key(Layer& l) {
    const long depth = -static_cast<long>(l.depth);
    std::optional<std::size_t> next_start;
    if (peek(l)) next_start = ts_node_start_byte(l.match.captures[l.capture_index].node);
    std::optional<std::size_t> next_end;
    if (!l.highlight_end_stack.empty()) next_end = l.highlight_end_stack.back();
    if (next_start && next_end) {
      if (*next_start < *next_end) return SortKey{*next_start, true, depth};
      return SortKey{*next_end, false, depth};
    }
    if (next_start) return SortKey{*next_start, true, depth};
    if (next_end) return SortKey{*next_end, false, depth};
    return std::nullopt;
  }

  // Parses `config`'s language over `ranges` and adds a layer for it, then
  // does the same for the combined injections it holds, breadth first.
  bool new_layers(const HighlightConfiguration* config, std::optional<std::string_view> parent_name, std::size_t depth,
                  std::vector<TSRange> ranges, std::vector<std::unique_ptr<Layer>>& out) {
    std::deque<std::tuple<const HighlightConfiguration*, std::size_t, std::vector<TSRange>>> queue;
    while (true) {
      // The parser refuses ranges that overlap or are out of order. Such ranges get no layer, but
      // the rest of the queue is still worked through.
      if (ts_parser_set_included_ranges(parser, ranges.data(), static_cast<std::uint32_t>(ranges.size()))) {
        if (!ts_parser_set_language(parser, config->language)) return fail(HighlightError::InvalidLanguage);
        TSInput input{&source, read_source, TSInputEncodingUTF8, nullptr};
        TSParseOptions options{const_cast<std::atomic<std::size_t>*>(cancel), parse_progress};
        auto layer = std::make_unique<Layer>();
        layer->tree = ts_parser_parse_with_options(parser, nullptr, input, options);
        // With a language set, no tree means that parse_progress() has stopped the parse.
        if (!layer->tree) return fail(HighlightError::Cancelled);
        layer->cursor = ts_query_cursor_new();
        const TSNode root = ts_tree_root_node(layer->tree);

        if (config->combined_injections_query) {
          const Query& q = *config->combined_injections_query;
          struct Combined {
            std::optional<std::string_view> language;
            std::vector<TSNode> nodes;
            bool include_children = false;
          };
          // Gathers the nodes of all matches of a pattern, so that they are parsed together as one
          // text: an element opened in one piece can be closed in a later one. Where matches name
          // different languages, the last one counts.
          std::vector<Combined> by_pattern(q.pattern_count());
          ts_query_cursor_exec_with_options(layer->cursor, q.get(), root, &query_options);
          TSQueryMatch m;
          while (ts_query_cursor_next_match(layer->cursor, &m)) {
            if (!q.satisfies_text_predicates(m, source)) continue;
            Combined& e = by_pattern[m.pattern_index];
            const Injection inj = injection_for_match(*config, parent_name, q, m, source);
            if (inj.language) e.language = inj.language;
            if (inj.content) e.nodes.push_back(*inj.content);
            e.include_children = inj.include_children;
          }
          if (is_cancelled(cancel)) return fail(HighlightError::Cancelled);
          for (const Combined& e : by_pattern) {
            if (!e.language || e.nodes.empty()) continue;
            if (const HighlightConfiguration* next = injections ? injections(*e.language) : nullptr) {
              auto r = intersect_ranges(ranges, e.nodes, e.include_children);
              if (!r.empty()) queue.emplace_back(next, depth + 1, std::move(r));
            }
          }
        }

        // The cursor served the combined query until here; executing again starts it afresh on the
        // main query.
        ts_query_cursor_exec_with_options(layer->cursor, config->query.get(), root, &query_options);
        layer->config = config;
        layer->depth = depth;
        layer->ranges = ranges;
        // The outermost scope never ends, so the stack is never empty when next() drops finished
        // scopes, and it doesn't inherit, so a lookup stops there.
        layer->scope_stack.push_back(LocalScope{false, 0, SIZE_MAX, {}});
        out.push_back(std::move(layer));
      }
      if (queue.empty()) break;
      std::tie(config, depth, ranges) = std::move(queue.front());
      queue.pop_front();
    }
    return true;
  }

  // Moves the front layer back behind those with smaller keys and leaves the order of the others
  // alone. Keys 50, 20, 40, 60 become 20, 40, 50, 60. Layers without a key are erased when met,
  // which also frees their trees. It has to run whenever a capture or an end of the front layer
  // has been used up.
  void sort_layers() {
    while (!layers.empty()) {
      if (auto key = sort_key(*layers[0])) {
        std::size_t i = 0;
        while (i + 1 < layers.size()) {
          if (auto next = sort_key(*layers[i + 1])) {
            if (*next < *key) {
              ++i;
              continue;
            }
          } else {
            layers.erase(layers.begin() + static_cast<long>(i) + 1);
            continue;
          }
          break;
        }
        if (i > 0) std::rotate(layers.begin(), layers.begin() + 1, layers.begin() + static_cast<long>(i) + 1);
        break;
      }
      layers.erase(layers.begin());
    }
  }

  // Starts at 1 so that the front layer, which the caller is still working on, stays where it is;
  // the caller's sort_layers() then settles its place. A layer with nothing to give is dropped at
  // once.
  void insert_layer(std::unique_ptr<Layer> layer) {
    auto key = sort_key(*layer);
    if (!key) return;
    std::size_t i = 1;
    while (i < layers.size()) {
      if (auto ki = sort_key(*layers[i])) {
        if (*ki > *key) {
          layers.insert(layers.begin() + static_cast<long>(i), std::move(layer));
          return;
        }
        ++i;
      } else {
        layers.erase(layers.begin() + static_cast<long>(i));
      }
    }
    layers.push_back(std::move(layer));
  }

  // Source up to `offset` first when there is any, then `event`.
  std::optional<HighlightEvent> emit_event(std::size_t offset, std::optional<HighlightEvent> event) {
    std::optional<HighlightEvent> result;
    // With source given out up to 5 and a start at 9, this returns the text from 5 to 9 and keeps
    // the start in `next_event` for the next call. A call with nothing to return gives none, and
    // next() goes round again.
    if (byte_offset < offset) {
      result = HighlightEvent{HighlightEvent::Kind::Source, 0, byte_offset, offset};
      byte_offset = offset;
      next_event = event;
    } else {
      result = event;
    }
    sort_layers();
    return result;
  }

  // The next event, none at the end or on failure.
  std::optional<HighlightEvent> next() {
    while (true) {
      if (failed) return std::nullopt;
      if (next_event) {
        auto e = next_event;
        next_event.reset();
        return e;
      }
      if (cancel && ++iter_count >= CANCELLATION_CHECK_INTERVAL) {
        iter_count = 0;
        if (is_cancelled(cancel)) {
          fail(HighlightError::Cancelled);
          return std::nullopt;
        }
      }
      if (layers.empty()) {
        if (byte_offset < source.size()) {
          HighlightEvent e{HighlightEvent::Kind::Source, 0, byte_offset, source.size()};
          byte_offset = source.size();
          return e;
        }
        return std::nullopt;
      }

      Layer* layer = layers[0].get();
      std::size_t range_start = 0, range_end = 0;
      if (peek(*layer)) {
        const TSNode n = layer->match.captures[layer->capture_index].node;
        range_start = ts_node_start_byte(n);
        range_end = ts_node_end_byte(n);
        // Ends go out before a capture that starts at or after them. The capture isn't taken yet;
        // it stays peeked for the next turn.
        if (!layer->highlight_end_stack.empty() && layer->highlight_end_stack.back() <= range_start) {
          const std::size_t end = layer->highlight_end_stack.back();
          layer->highlight_end_stack.pop_back();
          if (auto e = emit_event(end, HighlightEvent{HighlightEvent::Kind::End})) return e;
          continue;
        }
      } else {
        if (failed) return std::nullopt;
        if (!layer->highlight_end_stack.empty()) {
          const std::size_t end = layer->highlight_end_stack.back();
          layer->highlight_end_stack.pop_back();
          if (auto e = emit_event(end, HighlightEvent{HighlightEvent::Kind::End})) return e;
          continue;
        }
        if (auto e = emit_event(source.size(), std::nullopt)) return e;
        continue;
      }

      auto [match, capture_index] = take(*layer);
      TSQueryCapture capture = match.captures[capture_index];
      const HighlightConfiguration& config = *layer->config;

      // An injection: a nested layer for its language over its content.
      if (match.pattern_index < config.locals_pattern_index) {
        const Injection inj = injection_for_match(config, language_name, config.query, match, source);
        // The injection has been read from the match by now, so the match can go; otherwise its
        // other captures would start the same injection again.
        ts_query_cursor_remove_match(layer->cursor, match.id);
        if (inj.language && inj.content) {
          if (const HighlightConfiguration* next = injections ? injections(*inj.language) : nullptr) {
            auto ranges = intersect_ranges(layer->ranges, {*inj.content}, inj.include_children);
            if (!ranges.empty()) {
              std::vector<std::unique_ptr<Layer>> added;
              if (!new_layers(next, language_name, layer->depth + 1, std::move(ranges), added)) return std::nullopt;
              for (auto& l : added) insert_layer(std::move(l));
            }
          }
        }
        sort_layers();
        continue;
      }

      // Scopes that ended before this node.
      while (range_start > layer->scope_stack.back().end) layer->scope_stack.pop_back();

      // Local variables: scopes, definitions and references.
      std::optional<std::uint8_t> reference_highlight;
      LocalDef* definition = nullptr;  // the definition this node makes, if any
      bool next_capture_found = false;
      // Runs through the locals matches of one node. It ends at a highlights pattern for that
      // node, which goes on to the colouring below with what was learnt here, or when the node has
      // no further capture and there is nothing to colour.
      while (match.pattern_index < config.highlights_pattern_index) {
        if (capture.index == config.local_scope_capture_index) {
          definition = nullptr;
          // Scopes inherit unless the pattern sets the property to something other than "true".
          LocalScope scope{true, range_start, range_end, {}};
          for (const QueryProperty& p : config.query.property_settings(match.pattern_index))
            if (p.key == "local.scope-inherits") scope.inherits = !p.value || *p.value == "true";
          layer->scope_stack.push_back(std::move(scope));
        } else if (capture.index == config.local_def_capture_index) {
          reference_highlight.reset();
          LocalScope& scope = layer->scope_stack.back();
          // In `x = x + 1` with the value at 4 to 9, the second x starts at 4, before the value
          // ends, so it is looked up in earlier definitions; an x at 20 finds this one.
          std::size_t vs = 0, ve = 0;
          for (std::uint16_t i = 0; i < match.capture_count; ++i) {
            if (match.captures[i].index == config.local_def_value_capture_index) {
              vs = ts_node_start_byte(match.captures[i].node);
              ve = ts_node_end_byte(match.captures[i].node);
            }
          }
          scope.defs.push_back(LocalDef{source.substr(std::min(range_start, source.size()),
                                                      std::min(range_end, source.size()) -
                                                          std::min(range_start, source.size())),
                                        vs, ve, std::nullopt});
          // Points into `defs`, so it must not outlive the next push there; a new definition
          // replaces it and a new scope clears it.
          definition = &scope.defs.back();
        } else if (capture.index == config.local_ref_capture_index && !definition) {
          const std::string_view name = node_text(capture.node, source);
          for (auto s = layer->scope_stack.rbegin(); s != layer->scope_stack.rend(); ++s) {
            bool found = false;
            for (auto d = s->defs.rbegin(); d != s->defs.rend(); ++d) {
              if (d->name == name && range_start >= d->value_end) {
                reference_highlight = d->highlight;
                found = true;
                break;
              }
            }
            if (found || !s->inherits) break;
          }
        }

        // More matches for the same node go on here.
        if (peek(*layer) && ts_node_eq(layer->match.captures[layer->capture_index].node, capture.node)) {
          auto [m2, c2] = take(*layer);
          match = m2;
          capture = match.captures[c2];
          continue;
        }
        next_capture_found = true;
        break;
      }
      if (next_capture_found) {
        sort_layers();
        continue;
      }

      // A highlight. The same range highlighted by a deeper layer already wins.
      if (last_highlight_range) {
        // At equal starts the deeper layer comes first. If depth 1 has coloured 10 to 20, a
        // capture of the same range at depth 0 is skipped; one at the same depth is not.
        const auto [ls, le, ld] = *last_highlight_range;
        if (range_start == ls && range_end == le && layer->depth < ld) {
          sort_layers();
          continue;
        }
      }

      // Later patterns for the same node replace earlier ones; patterns marked
      // (#is-not? local) do not apply to local variables.
      while (peek(*layer) && ts_node_eq(layer->match.captures[layer->capture_index].node, capture.node)) {
        auto [following, c2] = take(*layer);
        // The match held so far stays in force, and the one passed over has already been taken, so
        // the loop moves on.
        if ((definition || reference_highlight) && config.non_local_variable_patterns[following.pattern_index]) continue;
        ts_query_cursor_remove_match(layer->cursor, match.id);
        match = following;
        capture = following.captures[c2];
      }

      const std::optional<std::uint8_t> current = config.highlight_indices[capture.index];
      // Kept so that later references to the name get the colour of its definition.
      if (definition) definition->highlight = current;

      if (auto h = reference_highlight ? reference_highlight : current) {
        last_highlight_range = {range_start, range_end, layer->depth};
        // Has to come before emit_event(), which sorts the layers by keys that read this stack.
        layer->highlight_end_stack.push_back(range_end);
        if (auto e = emit_event(range_start, HighlightEvent{HighlightEvent::Kind::Start, *h})) return e;
        continue;
      }
      sort_layers();
    }
  }
};

Highlighter::Highlighter(const HighlightConfiguration& config, std::string_view source,
                         const std::atomic<std::size_t>* cancel, InjectionCallback injections)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.source = source;
  i.cancel = cancel;
  i.injections = std::move(injections);
  // A view, like `source`: the configuration and the text have to outlive the highlighter.
  i.language_name = config.language_name;
  i.parser = ts_parser_new();
  i.query_options = TSQueryCursorOptions{const_cast<std::atomic<std::size_t>*>(cancel), query_progress};
  const TSRange whole{{0, 0}, {UINT32_MAX, UINT32_MAX}, 0, UINT32_MAX};
  // A failure is only recorded here; the first call of next() reports it.
  if (i.new_layers(&config, std::nullopt, 0, {whole}, i.layers)) i.sort_layers();
}

Highlighter::~Highlighter() = default;

Highlighter::Step Highlighter::next(HighlightEvent& out) {
  if (auto e = impl_->next()) {
    out = *e;
    return Step::Event;
  }
  // The flag is looked at once more, so a cancel that comes after the last event still ends in
  // Error and not in Done.
  if (impl_->failed || is_cancelled(impl_->cancel)) {
    error_ = impl_->failed ? impl_->error : HighlightError::Cancelled;
    return Step::Error;
  }
  return Step::Done;
}

}  // namespace highlight
