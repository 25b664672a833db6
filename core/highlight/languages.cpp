/*
 * Maps a file path, a "#!" line or an injected language's name to a row index in one constant
 * table. The small arrays hold the strings, TABLE views them through spans, and LANGUAGES exposes
 * TABLE to other code. The lookups normalise their input and let find_row scan one column in row
 * order, so the first match wins; language_for_path tries file-name patterns before that. Nothing
 * here changes after start-up, so the lookups can be called in any order, and input that matches
 * no row gives nullopt. looks_like_objc is stored in one row as its content check, but no lookup
 * here calls it.
 */
#include "highlight/languages.h"

#include <string>
#include <vector>

#include "base/utf8.h"

namespace highlight {

namespace {

using namespace std::string_view_literals;

// 0
constexpr std::string_view n0[] = {"rust"sv, "rs"sv};
// The letter gives the column (n names, e extensions, f file-name patterns, i interpreters) and
// the number gives the row in TABLE. Entries in e, n and i must be lower case: the lookups
// lower-case their key but compare entries as written, so an upper-case entry could never match.
constexpr std::string_view e0[] = {"rs"sv};
// 1
constexpr std::string_view n1[] = {"python"sv, "py"sv, "python3"sv};
constexpr std::string_view e1[] = {"py"sv, "pyi"sv, "pyw"sv};
// One entry covers versioned programs too, since language_for_shebang strips trailing digits and
// dots: "python3.11" is looked up as "python".
constexpr std::string_view i1[] = {"python"sv};
// 2
constexpr std::string_view n2[] = {"javascript"sv, "js"sv, "jsx"sv, "node"sv};
constexpr std::string_view e2[] = {"js"sv, "mjs"sv, "cjs"sv, "jsx"sv};
constexpr std::string_view i2[] = {"node"sv, "nodejs"sv, "deno"sv, "bun"sv};
// 3
constexpr std::string_view n3[] = {"typescript"sv, "ts"sv};
constexpr std::string_view e3[] = {"ts"sv, "mts"sv, "cts"sv};
// "tsx" as a program belongs to this row, while the extension and the name "tsx" belong to row 4.
// The columns are searched separately, so the two don't clash.
constexpr std::string_view i3[] = {"ts-node"sv, "tsx"sv};
// 4
constexpr std::string_view n4[] = {"tsx"sv};
constexpr std::string_view e4[] = {"tsx"sv};
// 5
constexpr std::string_view n5[] = {"go"sv, "golang"sv};
constexpr std::string_view e5[] = {"go"sv};
// 6
constexpr std::string_view n6[] = {"json"sv, "jsonc"sv};
constexpr std::string_view e6[] = {"json"sv, "jsonc"sv, "geojson"sv, "webmanifest"sv};
// The ".lock" files are listed by full name because the extension alone doesn't settle the
// language: composer.lock is row 6, Cargo.lock row 14 and mix.lock row 35.
constexpr std::string_view f6[] = {"composer.lock"sv, "flake.lock"sv, ".babelrc"sv, ".eslintrc"sv};
// 7
constexpr std::string_view n7[] = {"c"sv};
// An extension can belong to one row only, so every ".h" path resolves to this row, C++ headers
// included.
constexpr std::string_view e7[] = {"c"sv, "h"sv};
// 8
constexpr std::string_view n8[] = {"cpp"sv, "c++"sv, "cxx"sv};
constexpr std::string_view e8[] = {"cc"sv, "cpp"sv, "cxx"sv, "c++"sv, "hpp"sv, "hh"sv, "hxx"sv, "h++"sv, "ipp"sv, "tpp"sv, "inl"sv, "ino"sv};
// 9
constexpr std::string_view n9[] = {"bash"sv, "sh"sv, "shell"sv, "zsh"sv, "shellscript"sv};
constexpr std::string_view e9[] = {"sh"sv, "bash"sv, "zsh"sv, "ksh"sv};
// A leading dot counts as the extension dot, so without these patterns ".bashrc" would be looked
// up as the extension "bashrc", which no row has.
constexpr std::string_view f9[] = {".bashrc"sv, ".bash_profile"sv, ".bash_aliases"sv, ".zshrc"sv, ".zprofile"sv, ".zshenv"sv, ".profile"sv, "PKGBUILD"sv, "APKBUILD"sv};
constexpr std::string_view i9[] = {"sh"sv, "bash"sv, "zsh"sv, "dash"sv, "ksh"sv};
// 10
constexpr std::string_view n10[] = {"css"sv};
constexpr std::string_view e10[] = {"css"sv};
// 11
constexpr std::string_view n11[] = {"html"sv, "htm"sv, "xhtml"sv};
constexpr std::string_view e11[] = {"html"sv, "htm"sv, "xhtml"sv};
// 12
constexpr std::string_view n12[] = {"java"sv};
constexpr std::string_view e12[] = {"java"sv};
// 13
constexpr std::string_view n13[] = {"ruby"sv, "rb"sv};
constexpr std::string_view e13[] = {"rb"sv, "rake"sv, "gemspec"sv, "ru"sv, "podspec"sv, "rbi"sv};
// These names have no dot, so the extension step can't find them; the pattern is their one way in.
constexpr std::string_view f13[] = {"Gemfile"sv, "Rakefile"sv, "Podfile"sv, "Brewfile"sv, "Vagrantfile"sv, "Fastfile"sv, "Guardfile"sv};
constexpr std::string_view i13[] = {"ruby"sv};
// 14
constexpr std::string_view n14[] = {"toml"sv};
constexpr std::string_view e14[] = {"toml"sv};
constexpr std::string_view f14[] = {"Cargo.lock"sv, "poetry.lock"sv, "uv.lock"sv, "Pipfile"sv};
// 15
constexpr std::string_view n15[] = {"yaml"sv, "yml"sv};
constexpr std::string_view e15[] = {"yml"sv, "yaml"sv};
constexpr std::string_view f15[] = {".clang-format"sv, ".clangd"sv};
// 16
constexpr std::string_view n16[] = {"csharp"sv, "c#"sv, "cs"sv, "c-sharp"sv};
constexpr std::string_view e16[] = {"cs"sv, "csx"sv};
// 17
constexpr std::string_view n17[] = {"kotlin"sv, "kt"sv};
constexpr std::string_view e17[] = {"kt"sv, "kts"sv};
// 18
constexpr std::string_view n18[] = {"swift"sv};
constexpr std::string_view e18[] = {"swift"sv};
constexpr std::string_view i18[] = {"swift"sv};
// 19
constexpr std::string_view n19[] = {"php"sv};
constexpr std::string_view e19[] = {"php"sv, "phtml"sv};
constexpr std::string_view i19[] = {"php"sv};
// 20
constexpr std::string_view n20[] = {"markdown"sv, "md"sv};
constexpr std::string_view e20[] = {"md"sv, "markdown"sv, "mkd"sv};
// 21
constexpr std::string_view n21[] = {"markdown_inline"sv};
// 22
constexpr std::string_view n22[] = {"sql"sv};
constexpr std::string_view e22[] = {"sql"sv};
// 23
constexpr std::string_view n23[] = {"lua"sv};
constexpr std::string_view e23[] = {"lua"sv, "rockspec"sv};
constexpr std::string_view i23[] = {"lua"sv, "luajit"sv};
// 24
constexpr std::string_view n24[] = {"xml"sv, "svg"sv, "xaml"sv};
// "config" is a broad extension. A file that uses it for something else needs a pattern in its own
// row, as "rebar.config" has in row 51, because patterns are tried first.
constexpr std::string_view e24[] = {"xml"sv, "xsd"sv, "xsl"sv, "xslt"sv, "svg"sv, "plist"sv, "csproj"sv, "fsproj"sv, "vbproj"sv, "vcxproj"sv, "proj"sv, "props"sv, "targets"sv, "xaml"sv, "axaml"sv, "resx"sv, "nuspec"sv, "config"sv, "storyboard"sv, "xib"sv, "wsdl"sv, "iml"sv, "xlf"sv, "xliff"sv};
// 25
constexpr std::string_view n25[] = {"dockerfile"sv, "docker"sv, "containerfile"sv};
constexpr std::string_view e25[] = {"dockerfile"sv, "containerfile"sv};
// The bare name and the starred pattern are both needed: "Dockerfile.*" requires the dot, so it
// accepts "Dockerfile.prod" but not "Dockerfile".
constexpr std::string_view f25[] = {"Dockerfile"sv, "Containerfile"sv, "Dockerfile.*"sv, "Containerfile.*"sv};
// 26
constexpr std::string_view n26[] = {"make"sv, "makefile"sv};
constexpr std::string_view e26[] = {"mk"sv, "mak"sv, "make"sv};
constexpr std::string_view f26[] = {"Makefile"sv, "makefile"sv, "GNUmakefile"sv, "Makefile.*"sv};
constexpr std::string_view i26[] = {"make"sv};
// 27
constexpr std::string_view n27[] = {"scala"sv};
constexpr std::string_view e27[] = {"scala"sv, "sbt"sv};
constexpr std::string_view i27[] = {"scala"sv};
// 28
constexpr std::string_view n28[] = {"dart"sv};
constexpr std::string_view e28[] = {"dart"sv};
// 29
constexpr std::string_view n29[] = {"objc"sv, "objective-c"sv, "objectivec"sv};
constexpr std::string_view e29[] = {"m"sv, "mm"sv};
// 30
constexpr std::string_view n30[] = {"powershell"sv, "ps1"sv, "pwsh"sv};
constexpr std::string_view e30[] = {"ps1"sv, "psm1"sv, "psd1"sv};
constexpr std::string_view i30[] = {"pwsh"sv, "powershell"sv};
// 31
constexpr std::string_view n31[] = {"hcl"sv, "terraform"sv, "tf"sv};
constexpr std::string_view e31[] = {"hcl"sv, "tf"sv, "tfvars"sv, "nomad"sv};
// 32
constexpr std::string_view n32[] = {"scss"sv};
constexpr std::string_view e32[] = {"scss"sv};
// 33
constexpr std::string_view n33[] = {"vue"sv};
constexpr std::string_view e33[] = {"vue"sv};
// 34
constexpr std::string_view n34[] = {"svelte"sv};
constexpr std::string_view e34[] = {"svelte"sv};
// 35
constexpr std::string_view n35[] = {"elixir"sv, "ex"sv};
constexpr std::string_view e35[] = {"ex"sv, "exs"sv};
constexpr std::string_view f35[] = {"mix.lock"sv};
constexpr std::string_view i35[] = {"elixir"sv};
// 36
constexpr std::string_view n36[] = {"haskell"sv, "hs"sv};
// The extension starts after the last dot, so a hyphen may be part of it: "Foo.hs-boot" gives
// "hs-boot".
constexpr std::string_view e36[] = {"hs"sv, "hs-boot"sv};
constexpr std::string_view i36[] = {"runhaskell"sv, "runghc"sv};
// 37
constexpr std::string_view n37[] = {"zig"sv};
constexpr std::string_view e37[] = {"zig"sv, "zon"sv};
// 38
constexpr std::string_view n38[] = {"nix"sv};
constexpr std::string_view e38[] = {"nix"sv};
// 39
constexpr std::string_view n39[] = {"proto"sv, "protobuf"sv};
constexpr std::string_view e39[] = {"proto"sv};
// 40
constexpr std::string_view n40[] = {"graphql"sv, "gql"sv};
constexpr std::string_view e40[] = {"graphql"sv, "gql"sv, "graphqls"sv};
// 41
constexpr std::string_view n41[] = {"r"sv};
// "rprofile" catches the dot file ".Rprofile": its only dot is at position 0, and the rest is
// lower-cased to "rprofile".
constexpr std::string_view e41[] = {"r"sv, "rprofile"sv};
// Lower case although the program is usually installed as "Rscript"; the key is lower-cased before
// it is compared.
constexpr std::string_view i41[] = {"rscript"sv};
// 42
constexpr std::string_view n42[] = {"cmake"sv};
constexpr std::string_view e42[] = {"cmake"sv};
constexpr std::string_view f42[] = {"CMakeLists.txt"sv};
// 43
constexpr std::string_view n43[] = {"ini"sv, "dosini"sv};
constexpr std::string_view e43[] = {"ini"sv, "cfg"sv, "editorconfig"sv, "gitconfig"sv, "gitmodules"sv, "desktop"sv, "service"sv, "timer"sv, "socket"sv};
constexpr std::string_view f43[] = {".gitconfig"sv, ".gitmodules"sv, ".editorconfig"sv};
// 44
constexpr std::string_view n44[] = {"diff"sv, "patch"sv};
constexpr std::string_view e44[] = {"diff"sv, "patch"sv};
// 45
constexpr std::string_view n45[] = {"batch"sv, "bat"sv, "cmd"sv};
constexpr std::string_view e45[] = {"bat"sv, "cmd"sv};
// 46
constexpr std::string_view n46[] = {"fish"sv};
constexpr std::string_view e46[] = {"fish"sv};
constexpr std::string_view i46[] = {"fish"sv};
// 47
constexpr std::string_view n47[] = {"regex"sv};
// 48
constexpr std::string_view n48[] = {"perl"sv, "pl"sv};
constexpr std::string_view e48[] = {"pl"sv, "pm"sv, "psgi"sv};
constexpr std::string_view i48[] = {"perl"sv};
// 49
constexpr std::string_view n49[] = {"ocaml"sv, "ml"sv};
constexpr std::string_view e49[] = {"ml"sv};
constexpr std::string_view i49[] = {"ocaml"sv};
// 50
constexpr std::string_view n50[] = {"ocaml_interface"sv, "mli"sv};
constexpr std::string_view e50[] = {"mli"sv};
// 51
constexpr std::string_view n51[] = {"erlang"sv, "erl"sv};
constexpr std::string_view e51[] = {"erl"sv, "hrl"sv, "escript"sv};
constexpr std::string_view f51[] = {"rebar.config"sv};
constexpr std::string_view i51[] = {"escript"sv};
// 52
constexpr std::string_view n52[] = {"groovy"sv, "gradle"sv};
constexpr std::string_view e52[] = {"groovy"sv, "gradle"sv, "gvy"sv, "jenkinsfile"sv};
constexpr std::string_view f52[] = {"Jenkinsfile"sv};
constexpr std::string_view i52[] = {"groovy"sv};
// 53
constexpr std::string_view n53[] = {"just"sv, "justfile"sv};
constexpr std::string_view e53[] = {"just"sv};
constexpr std::string_view f53[] = {"justfile"sv, "Justfile"sv, ".justfile"sv};
// 54
constexpr std::string_view n54[] = {"starlark"sv, "bazel"sv, "bzl"sv};
constexpr std::string_view e54[] = {"bzl"sv, "star"sv, "bazel"sv};
// Patterns are case-sensitive, so a file called "build" doesn't match. "BUILD.bazel" isn't matched
// here either, but gets this row through the extension "bazel".
constexpr std::string_view f54[] = {"BUILD"sv, "WORKSPACE"sv, "Tiltfile"sv};
// 55
constexpr std::string_view n55[] = {"gleam"sv};
constexpr std::string_view e55[] = {"gleam"sv};
// 56
constexpr std::string_view n56[] = {"elm"sv};
constexpr std::string_view e56[] = {"elm"sv};
// 57
constexpr std::string_view n57[] = {"clojure"sv, "clj"sv};
constexpr std::string_view e57[] = {"clj"sv, "cljs"sv, "cljc"sv, "edn"sv};
// 58
constexpr std::string_view n58[] = {"solidity"sv, "sol"sv};
constexpr std::string_view e58[] = {"sol"sv};
// 59
constexpr std::string_view n59[] = {"glsl"sv};
constexpr std::string_view e59[] = {"glsl"sv, "vert"sv, "frag"sv, "geom"sv, "comp"sv, "tesc"sv, "tese"sv};
// 60
constexpr std::string_view n60[] = {"ssh-config"sv, "ssh_config"sv};
// A pattern with a slash is compared with the end of the whole path, not with the file name. That
// keeps a plain "config" in some other directory from being taken for this language.
constexpr std::string_view f60[] = {".ssh/config"sv, "ssh_config"sv, "sshd_config"sv};
// 61
constexpr std::string_view n61[] = {"meson"sv};
constexpr std::string_view f61[] = {"meson.build"sv, "meson.options"sv, "meson_options.txt"sv};
// 62
constexpr std::string_view n62[] = {"ninja"sv};
constexpr std::string_view e62[] = {"ninja"sv};
// 63
constexpr std::string_view n63[] = {"dot"sv, "graphviz"sv};
constexpr std::string_view e63[] = {"dot"sv, "gv"sv};
// 64
constexpr std::string_view n64[] = {"awk"sv};
constexpr std::string_view e64[] = {"awk"sv};
constexpr std::string_view i64[] = {"awk"sv, "gawk"sv, "mawk"sv, "nawk"sv};
// 65
constexpr std::string_view n65[] = {"commonlisp"sv, "lisp"sv, "cl"sv};
constexpr std::string_view e65[] = {"lisp"sv, "lsp"sv, "asd"sv};
// 66
constexpr std::string_view n66[] = {"julia"sv, "jl"sv};
constexpr std::string_view e66[] = {"jl"sv};
constexpr std::string_view i66[] = {"julia"sv};
// 67
constexpr std::string_view n67[] = {"fsharp"sv, "f#"sv, "fs"sv};
constexpr std::string_view e67[] = {"fs"sv, "fsx"sv};
// 68
constexpr std::string_view n68[] = {"jinja"sv, "jinja2"sv, "j2"sv};
constexpr std::string_view e68[] = {"j2"sv, "jinja"sv, "jinja2"sv};
// 69
constexpr std::string_view n69[] = {"gitattributes"sv};
constexpr std::string_view f69[] = {".gitattributes"sv};

// The row order is the language index, so inserting or moving a row renumbers the languages after
// it, and OBJC in the header must stay equal to the row that holds looks_like_objc. Too many rows
// fail to compile, but too few would leave value-initialised rows at the end, whose empty names
// make name() undefined. A {} column never matches: rows 21 and 47 have names alone, so only
// language_for_name can return them.
const LanguageEntry TABLE[LANGUAGE_COUNT] = {
    {n0, e0, {}, {}, nullptr},
    {n1, e1, {}, i1, nullptr},
    {n2, e2, {}, i2, nullptr},
    {n3, e3, {}, i3, nullptr},
    {n4, e4, {}, {}, nullptr},
    {n5, e5, {}, {}, nullptr},
    {n6, e6, f6, {}, nullptr},
    {n7, e7, {}, {}, nullptr},
    {n8, e8, {}, {}, nullptr},
    {n9, e9, f9, i9, nullptr},
    {n10, e10, {}, {}, nullptr},
    {n11, e11, {}, {}, nullptr},
    {n12, e12, {}, {}, nullptr},
    {n13, e13, f13, i13, nullptr},
    {n14, e14, f14, {}, nullptr},
    {n15, e15, f15, {}, nullptr},
    {n16, e16, {}, {}, nullptr},
    {n17, e17, {}, {}, nullptr},
    {n18, e18, {}, i18, nullptr},
    {n19, e19, {}, i19, nullptr},
    {n20, e20, {}, {}, nullptr},
    {n21, {}, {}, {}, nullptr},
    {n22, e22, {}, {}, nullptr},
    {n23, e23, {}, i23, nullptr},
    {n24, e24, {}, {}, nullptr},
    {n25, e25, f25, {}, nullptr},
    {n26, e26, f26, i26, nullptr},
    {n27, e27, {}, i27, nullptr},
    {n28, e28, {}, {}, nullptr},
    {n29, e29, {}, {}, looks_like_objc},
    {n30, e30, {}, i30, nullptr},
    {n31, e31, {}, {}, nullptr},
    {n32, e32, {}, {}, nullptr},
    {n33, e33, {}, {}, nullptr},
    {n34, e34, {}, {}, nullptr},
    {n35, e35, f35, i35, nullptr},
    {n36, e36, {}, i36, nullptr},
    {n37, e37, {}, {}, nullptr},
    {n38, e38, {}, {}, nullptr},
    {n39, e39, {}, {}, nullptr},
    {n40, e40, {}, {}, nullptr},
    {n41, e41, {}, i41, nullptr},
    {n42, e42, f42, {}, nullptr},
    {n43, e43, f43, {}, nullptr},
    {n44, e44, {}, {}, nullptr},
    {n45, e45, {}, {}, nullptr},
    {n46, e46, {}, i46, nullptr},
    {n47, {}, {}, {}, nullptr},
    {n48, e48, {}, i48, nullptr},
    {n49, e49, {}, i49, nullptr},
    {n50, e50, {}, {}, nullptr},
    {n51, e51, f51, i51, nullptr},
    {n52, e52, f52, i52, nullptr},
    {n53, e53, f53, {}, nullptr},
    {n54, e54, f54, {}, nullptr},
    {n55, e55, {}, {}, nullptr},
    {n56, e56, {}, {}, nullptr},
    {n57, e57, {}, {}, nullptr},
    {n58, e58, {}, {}, nullptr},
    {n59, e59, {}, {}, nullptr},
    {n60, {}, f60, {}, nullptr},
    {n61, {}, f61, {}, nullptr},
    {n62, e62, {}, {}, nullptr},
    {n63, e63, {}, {}, nullptr},
    {n64, e64, {}, i64, nullptr},
    {n65, e65, {}, {}, nullptr},
    {n66, e66, {}, i66, nullptr},
    {n67, e67, {}, {}, nullptr},
    {n68, e68, {}, {}, nullptr},
    {n69, {}, f69, {}, nullptr},
};

// Only the bytes A to Z change ('A' is 65, plus 32 gives 'a', 97). Bytes of multi-byte UTF-8
// characters lie outside that range and pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// `field` picks the column to search by returning one of the row's spans. The comparison is exact,
// so the caller must have lower-cased `key`. If two rows held the same string, the later one could
// never be found.
template <class Field>
std::optional<std::size_t> find_row(std::string_view key, Field field) {
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i)
    for (std::string_view v : field(TABLE[i]))
      if (v == key) return i;
  return std::nullopt;
}

bool pattern_matches(std::string_view pattern, std::string_view path, std::string_view file_name) {
  // The star works only as the last character and stands for any ending, even an empty one.
  // "Dockerfile.*" is cut to "Dockerfile.", which "Dockerfile.prod" starts with. This test comes
  // first and looks at the file name alone, so a pattern with both a star and a slash would never
  // match.
  if (pattern.ends_with('*')) return file_name.starts_with(pattern.substr(0, pattern.size() - 1));
  if (pattern.find('/') != std::string_view::npos) {
    if (path == pattern) return true;
    // The match must begin at a directory boundary. For "a/.ssh/config" (13 characters) and
    // ".ssh/config" (11) the byte at 13 - 11 - 1 = 1 is '/', so it matches; in "b.ssh/config" the
    // byte at 0 is 'b', so it doesn't. The size test must stay first and strict, or the unsigned
    // index would wrap around.
    return path.size() > pattern.size() && path.ends_with(pattern) &&
           path[path.size() - pattern.size() - 1] == '/';
  }
  return file_name == pattern;
}

}  // namespace

// The fixed extent ties the span to TABLE's size at compile time. The extern declaration in the
// header is what makes this const object visible to other files; on its own it would have internal
// linkage.
const std::span<const LanguageEntry, LANGUAGE_COUNT> LANGUAGES{TABLE};

std::optional<std::size_t> language_for_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Only '/' separates directories. A path that ends in '/' gives an empty file name, which then
  // matches nothing.
  const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Patterns of all rows are tried before any extension. Merging the two steps into one pass would
  // give "rebar.config" to row 24 by its extension before row 51 was reached.
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i)
    for (std::string_view pattern : TABLE[i].file_names)
      if (pattern_matches(pattern, path, file_name)) return i;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // "src/main.RS" gives "rs" and row 0. "archive.tar.gz" gives "gz", which no row has, and "name."
  // gives an empty key, which equals no entry.
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  return find_row(ext, [](const LanguageEntry& e) { return e.extensions; });
}

std::optional<std::size_t> language_for_shebang(std::string_view text) {
  // The marker must be the very first two bytes; even one space before it means there is no
  // interpreter line.
  if (!text.starts_with("#!")) return std::nullopt;
  std::string_view line = text.substr(2);
  // Cutting at the newline before splitting keeps later lines out of the search: "#!\nbash" has no
  // words and gives nullopt. Without a newline the whole text is the line.
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  // In a file with CRLF line ends the carriage return is the last byte once the newline is gone,
  // hence this order.
  if (line.ends_with('\r')) line.remove_suffix(1);

  const std::vector<std::string_view> words = utf8::split_white_space(line);
  if (words.empty()) return std::nullopt;

  std::string_view program = words[0];
  if (const std::size_t s = program.rfind('/'); s != std::string_view::npos) program = program.substr(s + 1);
  std::string_view interpreter;
  // env is only a launcher, so the language comes from a later word. Options and variable
  // assignments are skipped: "env -S deno run" yields "deno" and "env NODE_ENV=production node"
  // yields "node". The chosen word keeps any directory it has, so "env /usr/bin/python3" finds no
  // row.
  if (program == "env") {
    bool found = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with('-') || words[i].find('=') != std::string_view::npos) continue;
      interpreter = words[i];
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  } else {
    interpreter = program;
  }
  // Drops a version suffix: "python3.11" loses '1', '1', '.' and '3' and becomes "python". An
  // entry in an interpreter column must therefore not end in a digit or a dot, since no key ever
  // does. A name made of nothing else, such as "3.1", ends up empty and is rejected below.
  while (!interpreter.empty() &&
         ((interpreter.back() >= '0' && interpreter.back() <= '9') || interpreter.back() == '.'))
    interpreter.remove_suffix(1);
  if (interpreter.empty()) return std::nullopt;
  const std::string key = ascii_lower(interpreter);
  return find_row(key, [](const LanguageEntry& e) { return e.interpreters; });
}

bool looks_like_objc(std::string_view text) {
  static constexpr std::string_view markers[] = {"#import", "#include", "@interface",
                                                 "@implementation", "@protocol", "@end"};
  // Walks the text line by line and stops at the first marker. A marker counts only at the start
  // of a line after white space, so "x = 1 #import" doesn't match.
  while (true) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = utf8::trim_start(text.substr(0, lf));
    for (std::string_view m : markers)
      if (line.starts_with(m)) return true;
    // Must come before the prefix is removed: npos + 1 wraps to 0, nothing would be removed, and
    // the loop would never end on a text without a marker.
    if (lf == std::string_view::npos) return false;
    text.remove_prefix(lf + 1);
  }
}

std::optional<std::size_t> language_for_name(std::string_view name) {
  // Unlike interpreters, names keep their digits: "ruby3" finds nothing, and "python3" works
  // because it is listed as an alias.
  const std::string key = ascii_lower(utf8::trim(name));
  return find_row(key, [](const LanguageEntry& e) { return e.names; });
}

}  // namespace highlight
