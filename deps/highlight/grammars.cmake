# tree-sitter and the grammars the highlighter uses, built from the sources that
# scripts/setup fetches into .deps/highlight/ (see package.json and its lock),
# and the grammars' query files embedded into the program.
#
# Defines the static libraries vantrel_tree_sitter (the parsing library) and
# vantrel_grammars (every grammar, linking the parsing library), and
# VANTREL_QUERY_SOURCE: the generated C++ file that holds the query texts.

set(VANTREL_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Where scripts/setup puts fetched sources")
set(_nm "${VANTREL_DEPS_DIR}/highlight/node_modules")
set(_stamp "${VANTREL_DEPS_DIR}/highlight/.stamp")
if(NOT EXISTS "${_stamp}")
  message(FATAL_ERROR "The highlighter's sources are missing from ${VANTREL_DEPS_DIR}/highlight: run scripts/setup")
endif()
# Fetching new sources (a changed lock) configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_stamp}")

set(_ts "${_nm}/tree-sitter/vendor/tree-sitter/lib")
add_library(vantrel_tree_sitter STATIC "${_ts}/src/lib.c")
target_include_directories(vantrel_tree_sitter SYSTEM PUBLIC "${_ts}/include")
target_include_directories(vantrel_tree_sitter PRIVATE "${_ts}/src" "${_ts}/src/wasm")
target_compile_definitions(vantrel_tree_sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(vantrel_tree_sitter PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_compile_options(vantrel_tree_sitter PRIVATE -w)

# Grammar folders (each holds src/parser.c and maybe src/scanner.c), relative to node_modules.
set(_grammars
  tree-sitter-rust
  tree-sitter-python
  tree-sitter-javascript
  tree-sitter-typescript/typescript
  tree-sitter-typescript/tsx
  tree-sitter-go
  tree-sitter-json
  tree-sitter-c
  tree-sitter-cpp
  tree-sitter-bash
  tree-sitter-css
  tree-sitter-html
  tree-sitter-java
  tree-sitter-ruby
  @tree-sitter-grammars/tree-sitter-toml
  @tree-sitter-grammars/tree-sitter-yaml
  tree-sitter-c-sharp
  tree-sitter-kotlin
  tree-sitter-swift
  tree-sitter-php/php
  @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown
  @tree-sitter-grammars/tree-sitter-markdown/tree-sitter-markdown-inline
  @derekstride/tree-sitter-sql
  @tree-sitter-grammars/tree-sitter-lua
  @tree-sitter-grammars/tree-sitter-xml/xml
  tree-sitter-make
  tree-sitter-scala
  tree-sitter-dart
  tree-sitter-objc
  tree-sitter-powershell
  @tree-sitter-grammars/tree-sitter-hcl
  tree-sitter-scss
  tree-sitter-svelte
  tree-sitter-elixir
  tree-sitter-haskell
  @tree-sitter-grammars/tree-sitter-zig
  @eagleoutice/tree-sitter-r
  tree-sitter-ocaml/grammars/ocaml
  tree-sitter-ocaml/grammars/interface
  @elm-tooling/tree-sitter-elm
  tree-sitter-ssh-client-config
  tree-sitter-awk
  tree-sitter-julia
  tree-sitter-groovy
  tree-sitter-jinja2
)
# The grammar folders, for the licence notices of what is compiled in.
set(VANTREL_GRAMMAR_DIRS ${_grammars})
set(_grammar_sources "")
foreach(g ${_grammars})
  set(dir "${_nm}/${g}/src")
  if(NOT EXISTS "${dir}/parser.c")
    message(FATAL_ERROR "No parser.c in ${dir}: run scripts/setup")
  endif()
  set(files "${dir}/parser.c")
  if(EXISTS "${dir}/scanner.c")
    list(APPEND files "${dir}/scanner.c")
  endif()
  set_source_files_properties(${files} PROPERTIES INCLUDE_DIRECTORIES "${dir}")
  list(APPEND _grammar_sources ${files})
endforeach()
set_property(SOURCE "${_nm}/tree-sitter-swift/src/scanner.c" APPEND PROPERTY COMPILE_OPTIONS
  -include "${CMAKE_SOURCE_DIR}/deps/highlight/calloc_at_least_one.h")
add_library(vantrel_grammars STATIC ${_grammar_sources})
target_link_libraries(vantrel_grammars PUBLIC vantrel_tree_sitter)
set_target_properties(vantrel_grammars PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
# Generated parsers are large tables: -O1 keeps the cold build short and the
# parsers fast enough; their warnings are not ours.
target_compile_options(vantrel_grammars PRIVATE -O1 -w)

# Query files, keyed by their path below node_modules.
file(GLOB_RECURSE _all_scm RELATIVE "${_nm}" CONFIGURE_DEPENDS "${_nm}/*.scm")
set(_queries "")
foreach(q ${_all_scm})
  if(q MATCHES "/queries/" AND NOT q MATCHES "^tree-sitter/")
    list(APPEND _queries "${q}")
  endif()
endforeach()
list(SORT _queries)
set(_text "// Generated from the grammars' query files; do not edit.\n#include \"highlight/query_files.h\"\n\nnamespace highlight {\n\nnamespace {\n")
set(_table "")
set(_n 0)
foreach(q ${_queries})
  file(READ "${_nm}/${q}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR bytes "${len} / 2")
  # Every byte as a hex escape in one literal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND _text "constexpr char q${_n}[] =\n\"${hex}\";\n")
  string(APPEND _table "      {\"${q}\", {q${_n}, ${bytes}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
string(APPEND _text "}  // namespace\n\nconst std::span<const QueryFile> QUERY_FILES = [] {\n  static const QueryFile files[] = {\n${_table}  };\n  return std::span<const QueryFile>(files);\n}();\n\n}  // namespace highlight\n")
set(_out "${CMAKE_CURRENT_BINARY_DIR}/highlight_query_files.cpp")
set(_old "")
if(EXISTS "${_out}")
  file(READ "${_out}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${_out}" "${_text}")
endif()
set(VANTREL_QUERY_SOURCE "${_out}")
