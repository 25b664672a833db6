/*
 * Pairs each table row that has a grammar with the texts of its highlights, injections and locals
 * queries. language_queries() picks the row by number; many rows go through own(), which reads a
 * package's standard files, while others join several files, use texts held as constants or edit
 * what they read. Files are looked up by path in QUERY_FILES and copied into strings, so edits
 * leave that table alone. Order matters where files are joined, as the highlighter lets a later
 * pattern for the same node replace an earlier one.
 */
#include "highlight/grammars.h"

#include <initializer_list>

#include "highlight/languages.h"
#include "highlight/own_queries.h"
#include "highlight/query_files.h"

extern "C" {
// The grammars are C code, hence the C linkage. Once a case below calls one of these functions,
// its grammar has to be linked into the program.
const TSLanguage* tree_sitter_awk(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_elm(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_groovy(void);
const TSLanguage* tree_sitter_haskell(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_jinja2(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_julia(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_make(void);
const TSLanguage* tree_sitter_markdown(void);
const TSLanguage* tree_sitter_markdown_inline(void);
const TSLanguage* tree_sitter_objc(void);
const TSLanguage* tree_sitter_ocaml(void);
const TSLanguage* tree_sitter_ocaml_interface(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_powershell(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_r(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_scss(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_ssh_client_config(void);
const TSLanguage* tree_sitter_svelte(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_toml(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_xml(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_zig(void);
}

namespace highlight {

namespace {

// Query files joined in order, one line feed between each two.
std::string join(std::initializer_list<std::string_view> paths) {
  std::string out;
  bool first = true;
  for (std::string_view p : paths) {
    // Keeps the last line of one file apart from the first line of the next, so that a final
    // comment without a line feed can't swallow a pattern.
    if (!first) out += '\n';
    out += query_file(p);
    first = false;
  }
  return out;
}

// The search goes on after the inserted text, so a replacement that contains `from` isn't replaced
// again. `from` must not be empty, as an empty string is found at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// These folders end in a slash, which path() relies on; own() takes a package name without one.
constexpr std::string_view MD = "@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown/queries/";
constexpr std::string_view MDI = "@tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline/queries/";
constexpr std::string_view TSJS = "tree-sitter-typescript/node_modules/tree-sitter-javascript/queries/";

std::string path(std::string_view folder, std::string_view file) { return std::string(folder) + std::string(file); }

// A language whose three texts are the grammar package's own files.
LanguageQueries own(const TSLanguage* lang, std::string_view package, bool injections, bool locals) {
  // "tree-sitter-html" becomes "tree-sitter-html/queries/". A text that isn't asked for stays
  // empty and adds no patterns.
  const std::string q = std::string(package) + "/queries/";
  LanguageQueries r;
  r.language = lang;
  r.highlights = std::string(query_file(q + "highlights.scm"));
  if (injections) r.injections = std::string(query_file(q + "injections.scm"));
  if (locals) r.locals = std::string(query_file(q + "locals.scm"));
  return r;
}

}  // namespace

// The patterns come in pairs with opposite tests on the start tag, so a script or style element
// gets exactly one language. `<script lang="ts">` passes the first test and becomes typescript, as
// does "tsx"; a plain `<script>` fails it and becomes javascript. The character class after the
// name makes it end there, so "tsfoo" doesn't count. The header's extern declaration gives this
// constant external linkage.
const std::string_view VUE_INJECTIONS = R"((script_element
  (start_tag) @_start
  (raw_text) @injection.content
  (#match? @_start "lang *= *[\"']?tsx?[\"' >]")
  (#set! injection.language "typescript"))
(script_element
  (start_tag) @_start
  (raw_text) @injection.content
  (#not-match? @_start "lang *= *[\"']?tsx?[\"' >]")
  (#set! injection.language "javascript"))
(style_element
  (start_tag) @_start
  (raw_text) @injection.content
  (#match? @_start "lang *= *[\"']?scss[\"' >]")
  (#set! injection.language "scss"))
(style_element
  (start_tag) @_start
  (raw_text) @injection.content
  (#not-match? @_start "lang *= *[\"']?scss[\"' >]")
  (#set! injection.language "css"))
)";

// Both edits match the text exactly, spaces and line feeds included; where a phrase isn't found,
// the text passes through unchanged.
std::string edit_markdown_highlights(std::string text) {
  // Fenced blocks keep the colours of the language injected into them.
  replace_all(text, "  (fenced_code_block)\n", "");
  replace_all(text, "(code_fence_content) @none\n", "");
  return text;
}

std::string edit_markdown_injections(std::string text) {
  // The replaced phrase takes in the pattern's closing bracket, so the new setting lands inside
  // the pattern. Without it, intersect_ranges() would cut the content's child nodes out of the
  // parsed ranges.
  replace_all(text, "(code_fence_content) @injection.content)",
              "(code_fence_content) @injection.content (#set! injection.include-children))");
  // Hands running text and table cells to a second grammar, since this one marks them only as
  // whole nodes here. The leading line feed keeps the additions off the last line of the file's
  // own text.
  text +=
      "\n((inline) @injection.content (#set! injection.language \"markdown_inline\") (#set! "
      "injection.include-children))\n"
      "((pipe_table_cell) @injection.content (#set! injection.language \"markdown_inline\") (#set! "
      "injection.include-children))\n";
  return text;
}

// `index` is a row of LANGUAGES, so the case numbers have to follow the order of that table. Rows
// without a case, such as 25 or 38 to 40, fall to the default and give none; a grammar added here
// also has to leave the test's kNoGrammar list.
std::optional<LanguageQueries> language_queries(std::size_t index) {
  LanguageQueries r;
  switch (index) {
    case 0: return own(tree_sitter_rust(), "tree-sitter-rust", false, false);
    case 1: return own(tree_sitter_python(), "tree-sitter-python", false, false);
    case 2:
      r = own(tree_sitter_javascript(), "tree-sitter-javascript", false, true);
      // Replaces the highlights own() has read, keeping its grammar and locals. The JSX patterns
      // come last, so they win where both files colour a node.
      r.highlights = join({"tree-sitter-javascript/queries/highlights.scm",
                           "tree-sitter-javascript/queries/highlights-jsx.scm"});
      return r;
    case 3:
      r = own(tree_sitter_typescript(), "tree-sitter-typescript", false, true);
      r.highlights = join({"tree-sitter-typescript/queries/highlights.scm", path(TSJS, "highlights.scm")});
      return r;
    case 4:
      // A grammar of its own over the TypeScript package's query files, with the JSX patterns
      // added at the end.
      r.language = tree_sitter_tsx();
      r.highlights = join({"tree-sitter-typescript/queries/highlights.scm", path(TSJS, "highlights.scm"),
                           path(TSJS, "highlights-jsx.scm")});
      r.locals = std::string(query_file("tree-sitter-typescript/queries/locals.scm"));
      return r;
    case 5: return own(tree_sitter_go(), "tree-sitter-go", false, false);
    case 6: return own(tree_sitter_json(), "tree-sitter-json", false, false);
    case 7: return own(tree_sitter_c(), "tree-sitter-c", false, false);
    case 8:
      r.language = tree_sitter_cpp();
      // C first, then C++: where both have a pattern for a node, the C++ one decides the colour.
      // Row 29 has the opposite order, so there the C patterns decide.
      r.highlights = join({"tree-sitter-cpp/node_modules/tree-sitter-c/queries/highlights.scm",
                           "tree-sitter-cpp/queries/highlights.scm"});
      return r;
    case 9: return own(tree_sitter_bash(), "tree-sitter-bash", false, false);
    case 10: return own(tree_sitter_css(), "tree-sitter-css", false, false);
    case 11: return own(tree_sitter_html(), "tree-sitter-html", true, false);
    case 12: return own(tree_sitter_java(), "tree-sitter-java", false, false);
    case 13: return own(tree_sitter_ruby(), "tree-sitter-ruby", false, true);
    case 14: return own(tree_sitter_toml(), "@tree-sitter-grammars/tree-sitter-toml", false, false);
    case 15: return own(tree_sitter_yaml(), "@tree-sitter-grammars/tree-sitter-yaml", false, false);
    case 16: return own(tree_sitter_c_sharp(), "tree-sitter-c-sharp", false, false);
    case 17: return own(tree_sitter_kotlin(), "tree-sitter-kotlin", false, false);
    case 18: return own(tree_sitter_swift(), "tree-sitter-swift", true, false);
    case 19: return own(tree_sitter_php(), "tree-sitter-php", true, false);
    case 20:
      r.language = tree_sitter_markdown();
      r.highlights = edit_markdown_highlights(std::string(query_file(path(MD, "highlights.scm"))));
      r.injections = edit_markdown_injections(std::string(query_file(path(MD, "injections.scm"))));
      return r;
    case 21:
      r.language = tree_sitter_markdown_inline();
      r.highlights = std::string(query_file(path(MDI, "highlights.scm")));
      r.injections = std::string(query_file(path(MDI, "injections.scm")));
      return r;
    case 22: return own(tree_sitter_sql(), "@derekstride/tree-sitter-sql", false, false);
    case 23: return own(tree_sitter_lua(), "@tree-sitter-grammars/tree-sitter-lua", true, false);
    case 24:
      // The file lies one folder deeper than own() looks.
      r.language = tree_sitter_xml();
      r.highlights = std::string(query_file("@tree-sitter-grammars/tree-sitter-xml/queries/xml/highlights.scm"));
      return r;
    case 26: return own(tree_sitter_make(), "tree-sitter-make", false, false);
    case 27: return own(tree_sitter_scala(), "tree-sitter-scala", false, true);
    case 28: return own(tree_sitter_dart(), "tree-sitter-dart", false, false);
    case 29:
      r.language = tree_sitter_objc();
      r.highlights = join({"tree-sitter-objc/queries/highlights.scm",
                           "tree-sitter-objc/node_modules/tree-sitter-c/queries/highlights.scm"});
      return r;
    case 30: return own(tree_sitter_powershell(), "tree-sitter-powershell", false, false);
    case 31:
      r.language = tree_sitter_hcl();
      r.highlights = std::string(HCL_HIGHLIGHTS);
      return r;
    case 32:
      r.language = tree_sitter_scss();
      r.highlights = join({"tree-sitter-scss/queries/highlights.scm",
                           "tree-sitter-scss/node_modules/tree-sitter-css/queries/highlights.scm"});
      return r;
    case 33:
      // These files are parsed as HTML; the scripts and styles in them get their languages from
      // VUE_INJECTIONS.
      r.language = tree_sitter_html();
      r.highlights = std::string(query_file("tree-sitter-html/queries/highlights.scm"));
      r.injections = std::string(VUE_INJECTIONS);
      return r;
    case 34:
      r = own(tree_sitter_svelte(), "tree-sitter-svelte", true, false);
      // The HTML patterns run against a different grammar here. A query that names a node its
      // grammar doesn't have fails to compile as a whole, so such patterns have to be taken out
      // first.
      r.highlights = join({"tree-sitter-svelte/queries/highlights.scm", "tree-sitter-html/queries/highlights.scm"});
      // This grammar has no doctype node.
      replace_all(r.highlights, "(doctype) @constant\n", "");
      return r;
    case 35: return own(tree_sitter_elixir(), "tree-sitter-elixir", true, false);
    case 36: return own(tree_sitter_haskell(), "tree-sitter-haskell", true, true);
    case 37: return own(tree_sitter_zig(), "@tree-sitter-grammars/tree-sitter-zig", true, false);
    case 41: return own(tree_sitter_r(), "@eagleoutice/tree-sitter-r", false, true);
    case 49: return own(tree_sitter_ocaml(), "tree-sitter-ocaml", false, true);
    case 50:
      // Interfaces have no "#!" line: the grammar lacks that node.
      r = own(tree_sitter_ocaml_interface(), "tree-sitter-ocaml", false, true);
      // Drops the last alternative of a bracketed list and puts the closing bracket back.
      replace_all(r.highlights, " (shebang)]", "]");
      return r;
    case 52:
      r.language = tree_sitter_groovy();
      r.highlights = std::string(GROOVY_HIGHLIGHTS);
      return r;
    case 56: return own(tree_sitter_elm(), "@elm-tooling/tree-sitter-elm", true, true);
    case 60: return own(tree_sitter_ssh_client_config(), "tree-sitter-ssh-client-config", false, false);
    case 64: return own(tree_sitter_awk(), "tree-sitter-awk", false, false);
    case 66: return own(tree_sitter_julia(), "tree-sitter-julia", false, false);
    case 68:
      r.language = tree_sitter_jinja2();
      r.highlights = std::string(JINJA_HIGHLIGHTS);
      return r;
    default: return std::nullopt;
  }
}

// A linear search by exact path. An unknown path gives an empty text and no error, so a mistyped
// path shows up as missing colours, not as a configuration that fails to build.
std::string_view query_file(std::string_view p) {
  for (const QueryFile& f : QUERY_FILES)
    if (f.path == p) return f.text;
  return {};
}

}  // namespace highlight
