/*
 * Checks the highlighting of single texts and of batches against small sources written in place. A
 * test calls highlight_text through highlight_all, then looks up the highlight id at a line and
 * byte column with id_at, where column_of finds the column and id_of turns a name into its id. The
 * batch tests instead fill ContentJob records and let two threads call run_job on one shared
 * counter, since that is how the workers divide a batch. Colour checks on single texts get a
 * one-minute budget, while the batch tests keep the default one.
 */
#include "highlight/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "highlight/config.h"
#include "highlight/languages.h"
#include "highlight/names.h"
#include "highlight/spans.h"

namespace {

using highlight::decode_line;
using highlight::highlight_text;
using highlight::LineHighlights;
using highlight::LineSpan;

// Builds the mask highlight_text expects, one byte for each line. The piece after the last LF
// counts as a line too, so "a\n" gives two bytes and an empty text gives one.
std::vector<std::uint8_t> all_lines(std::string_view text) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, 1);
}

// The colours are checked here, not the time: on a busy machine a job,
// with the languages it loads on first use, can take longer than its budget.
// The budget has its own tests, through the jobs' runner.
constexpr std::chrono::milliseconds UNHURRIED = std::chrono::minutes(1);

// The mask is passed on as a span, so it is kept in a local that lives until the call returns.
std::optional<LineHighlights> highlight_all(std::string_view path, std::string_view text) {
  const auto wanted = all_lines(text);
  return highlight_text(path, text, wanted, UNHURRIED);
}

std::uint8_t id_of(std::string_view name) {
  for (std::size_t i = 0; i < highlight::HIGHLIGHT_NAMES.size(); ++i)
    if (highlight::HIGHLIGHT_NAMES[i] == name) return static_cast<std::uint8_t>(i);
  // The failure is not fatal, and 0 is itself a valid id: the test goes on with a wrong id but is
  // already marked as failed.
  ADD_FAILURE() << "no highlight " << name;
  return 0;
}

// The highlight id covering byte `col` of line `n` (1-based), or none.
std::optional<std::uint8_t> id_at(const LineHighlights& h, std::uint32_t n, std::uint32_t col) {
  // A line the result does not have and a byte without a colour both come back as none, so a test
  // that must tell them apart calls decode_line itself.
  auto spans = decode_line(h, n);
  if (!spans) return std::nullopt;
  // Spans are half-open: {0, 5} covers bytes 0 to 4, and byte 5 belongs to the next span or to
  // none.
  for (const LineSpan& s : *spans)
    if (s.start <= col && col < s.end) return s.id;
  return std::nullopt;
}

// Where `needle` starts in line `n` (1-based) of `text`.
std::uint32_t column_of(std::string_view text, std::uint32_t n, std::string_view needle) {
  std::size_t start = 0;
  // Each step moves past one LF, so n = 3 takes two steps. The text must have at least n lines,
  // because a failed find gives npos, and npos + 1 is 0.
  for (std::uint32_t i = 1; i < n; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  // The search is confined to the one line, so a needle that also occurs further down cannot give
  // a column of another line. The column counts bytes, as spans do.
  const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const std::size_t at = line.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return static_cast<std::uint32_t>(at);
}

std::set<std::uint8_t> distinct_ids(const LineHighlights& h) {
  std::set<std::uint8_t> ids;
  // line_offsets has one entry more than there are lines: "\n\n" has three lines and four offsets.
  // Stopping below its size therefore visits lines that exist, which is why decode_line's result
  // is used without a test.
  for (std::uint32_t n = 1; n < h.line_offsets.size(); ++n) {
    const auto spans = decode_line(h, n);
    for (const LineSpan& s : *spans) ids.insert(s.id);
  }
  return ids;
}

// Both views point at string literals, which live as long as the program, so the table needs no
// copies.
struct Sample {
  std::string_view path;
  std::string_view text;
};

// The path alone must select the language, as the test asks language_for_path before it
// highlights. Each text has to contain at least three differently coloured things, typically a
// comment, a keyword and a literal. A language that gains a configuration needs a row here, or the
// coverage loop below fails.
const Sample kSamples[] = {
    {"a.rs", "// note\nfn main() {\n    let x: u32 = 5;\n    println!(\"{}\", x);\n}\n"},
    {"a.py", "# note\ndef f(a):\n    return \"s\" + str(1)\n"},
    {"a.js", "// note\nfunction f(a) { return \"s\" + 1; }\nconst e = <div className=\"x\">hi</div>;\n"},
    {"a.ts", "// note\ninterface A { x: number }\nfunction f(a: string): void { return; }\n"},
    {"a.tsx", "// note\nconst e = <div>{1}</div>;\nlet x: string = \"s\";\n"},
    {"a.go", "// note\npackage main\nfunc main() { x := \"s\"; _ = 1 }\n"},
    {"a.json", "{\"a\": 1, \"b\": true, \"c\": null}\n"},
    {"a.c", "// note\n#include <stdio.h>\nint main(void) { return 0; }\n"},
    {"a.cpp", "// note\n#include <vector>\nnamespace n { class A { public: int f() { return 1; } }; }\n"},
    {"a.sh", "# note\nfoo() { echo \"hi\" $1; }\nif [ -f x ]; then exit 1; fi\n"},
    {"a.css", "/* note */\n.a > #b { color: red; width: 10px; }\n"},
    {"a.html", "<!-- note -->\n<div class=\"a\">text</div>\n"},
    {"A.java", "// note\nclass A { int f() { return 1; } }\n"},
    {"a.rb", "# note\ndef f(a)\n  return \"s\" + 1\nend\n"},
    {"a.toml", "# note\n[table]\nkey = \"value\"\nnum = 1\n"},
    {"a.yaml", "# note\nkey: value\nlist:\n  - 1\n  - true\n"},
    {"a.cs", "// note\nclass A { int F() { return 1; } }\n"},
    {"a.kt", "// note\nfun main() { val x = \"s\"; println(1) }\n"},
    {"a.swift", "// note\nfunc f() -> Int { let x = \"s\"; return 1 }\n"},
    {"a.php", "<?php\n// note\nfunction f($a) { return \"s\" . 1; }\n"},
    {"a.md", "# Title\n\nSome *text* and `code`.\n\n- item\n"},
    {"a.sql", "-- note\nSELECT a, 1 FROM t WHERE b = 'x';\n"},
    {"a.lua", "-- note\nlocal function f(a) return \"s\" .. 1 end\n"},
    {"a.xml", "<?xml version=\"1.0\"?>\n<!-- note -->\n<a b=\"c\">text</a>\n"},
    {"Makefile", "# note\nall: main.o\n\tcc -o $@ $^\n"},
    {"a.scala", "// note\nobject A { def f(a: Int): String = \"s\" }\n"},
    {"a.dart", "// note\nint f(int a) { return 1; }\nvar s = \"s\";\n"},
    {"a.m", "#import <Foundation/Foundation.h>\n// note\n@interface A : NSObject\n- (int)f;\n@end\n"},
    {"main.tf", "# note\nresource \"aws_instance\" \"web\" {\n  ami = \"abc\"\n  count = 2\n}\n"},
    {"a.ps1", "# note\nfunction F($a) { Write-Host \"s\" 1 }\n"},
    {"a.scss", "// note\n$c: red;\n.a { color: $c; width: 10px; }\n"},
    {"a.vue", "<template><div class=\"a\">x</div></template>\n<script>\nconst a = 1;\n</script>\n"},
    {"a.svelte", "<script>\nlet a = 1;\n</script>\n<div class=\"a\">{a}</div>\n"},
    {"a.ex", "# note\ndefmodule A do\n  def f(a), do: \"s\" <> 1\nend\n"},
    {"a.hs", "-- note\nmodule A where\nf :: Int -> String\nf a = \"s\"\n"},
    {"a.zig", "// note\npub fn main() void { const x: u32 = 1; _ = x; }\n"},
    {"a.r", "# note\nf <- function(a) { return(\"s\") }\nx <- TRUE\n"},
    {"a.ml", "(* note *)\nlet f a = \"s\" ^ string_of_int 1\n"},
    {"a.mli", "(* note *)\nval f : int -> string\ntype t = A | B\n"},
    {"a.elm", "-- note\nmodule A exposing (f)\nf : Int -> String\nf a = \"s\"\n"},
    {".ssh/config", "# note\nHost example\n  HostName example.com\n  Port 22\n"},
    {"a.awk", "# note\nBEGIN { x = \"s\"; print 1 }\n"},
    {"build.gradle", "// note\ndef f(int a) { return \"s\" + 1 }\nclass A { void g() {} }\n"},
    {"a.j2", "{# note #}\n{% if a %}\n{{ name }}\n{% endif %}\n"},
    {"a.jl", "# note\nfunction f(a)\n  return \"s\" * string(1)\nend\n"},
};

TEST(HighlightSamples, EveryColouredLanguageGivesThreeHighlights) {
  // Capturing starts before the first text is highlighted, because languages are loaded on first
  // use and a complaint about a query would be printed then.
  testing::internal::CaptureStderr();
  std::set<std::size_t> covered;
  for (const Sample& s : kSamples) {
    const auto lang = highlight::language_for_path(s.path);
    ASSERT_TRUE(lang) << s.path;
    covered.insert(*lang);
    const auto h = highlight_all(s.path, s.text);
    ASSERT_TRUE(h) << s.path;
    // Ids are counted, not spans, so many spans of one colour do not pass. Asking for three shows
    // that several patterns of the query matched.
    EXPECT_GE(distinct_ids(*h).size(), 3u) << s.path;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("highlight query for"), std::string::npos);
  // Every language with a configuration (but the ones only reached as
  // injections) has a sample here.
  for (std::size_t i = 0; i < highlight::LANGUAGE_COUNT; ++i) {
    // The number is a position in LANGUAGES, so it has to be changed along with that table's
    // order.
    if (i == 21) continue;  // markdown_inline: only injected
    if (highlight::config_for(i)) {
      EXPECT_TRUE(covered.contains(i)) << highlight::LANGUAGES[i].name();
    }
  }
}

TEST(HighlightJobs, ShebangChoosesTheLanguageOfAFileWithoutOne) {
  // "bin/tool" gives no language by its path, so the first line decides. That line ends in CRLF to
  // check that the CR is not taken as part of the interpreter's name.
  const std::string text = "#!/usr/bin/env python3\r\ndef f():\n    return 1\n";
  const auto h = highlight_all("bin/tool", text);
  ASSERT_TRUE(h);
  EXPECT_EQ(id_at(*h, 2, column_of(text, 2, "def")), id_of("keyword"));
  EXPECT_FALSE(highlight_all("bin/tool", "plain words\n"));
}

// The two ".m" texts have the same extension and differ by content: the matrix script is refused,
// while an #import is accepted even after leading spaces. The two makefiles show that the file
// name is compared with its case.
TEST(HighlightJobs, DetectionDecidesWhetherASideIsColoured) {
  EXPECT_FALSE(highlight_all("model.m", "x = [1 2 3];\ndisp(x)\n"));
  EXPECT_TRUE(highlight_all("tool.m", "   #import <Foundation/Foundation.h>\nint x;\n"));
  EXPECT_FALSE(highlight_all("x.tar.gz", "int x = 1;\n"));
  EXPECT_FALSE(highlight_all("src/MAKEFILE", "all:\n\techo\n"));
  EXPECT_TRUE(highlight_all("src/Makefile", "all:\n\techo\n"));
}

TEST(HighlightJobs, TextSizeLimit) {
  // The replacement puts nine bytes in place of nine, so the text stays exactly at the limit of
  // 2,097,152 bytes, which is still allowed. One more space takes it over.
  std::string text(highlight::MAX_HIGHLIGHT_BYTES, ' ');
  text.replace(0, 9, "int x=1;\n");
  EXPECT_TRUE(highlight_all("a.c", text));
  text.push_back(' ');
  EXPECT_FALSE(highlight_all("a.c", text));
}

TEST(HighlightJobs, NothingHighlightedGivesEmptyLinesNotNone) {
  const auto h = highlight_all("a.json", "\n\n");
  ASSERT_TRUE(h);
  // Two LFs make three lines, the last one empty, and the table holds one closing offset more.
  EXPECT_EQ(h->line_offsets.size(), 4u);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(decode_line(*h, n), std::vector<LineSpan>{});
}

TEST(HighlightJobs, RangesAreCutAtLineBreaksAndUnwantedLinesDropped) {
  // A block comment over three lines; only lines 1 and 3 are wanted.
  const std::string text = "/* ab\ncd\nef */ int x;\n";
  const std::vector<std::uint8_t> wanted = {1, 0, 1};
  const auto h = highlight_text("a.c", text, wanted, UNHURRIED);
  ASSERT_TRUE(h);
  const std::uint8_t comment = id_of("comment");
  EXPECT_EQ(decode_line(*h, 1), (std::vector<LineSpan>{{0, 5, comment}}));
  EXPECT_EQ(decode_line(*h, 2), std::vector<LineSpan>{});
  // Only the first span is compared, since "int" on the same line brings spans of its own.
  const auto third = decode_line(*h, 3);
  ASSERT_TRUE(third && !third->empty());
  EXPECT_EQ((*third)[0], (LineSpan{0, 5, comment}));
  // Line 4 (empty, after the last LF) is beyond the wanted lines.
  EXPECT_EQ(decode_line(*h, 4), std::vector<LineSpan>{});
  EXPECT_EQ(decode_line(*h, 5), std::nullopt);
}

TEST(HighlightJobs, InnermostHighlightWins) {
  // The source holds a backslash and an "n", not a line break. The string starts at byte 4, "a" is
  // byte 5 and the escape starts at byte 6, so the escape lies within the string and has to take
  // its bytes from it.
  const std::string text = "x = \"a\\nb\"\n";
  const auto h = highlight_all("a.py", text);
  ASSERT_TRUE(h);
  EXPECT_EQ(id_at(*h, 1, column_of(text, 1, "\\n")), id_of("escape"));
  EXPECT_EQ(id_at(*h, 1, column_of(text, 1, "a")), id_of("string"));
}

TEST(HighlightInjections, MarkdownFenceIsColouredAsItsLanguage) {
  const std::string text = "# Title\n\n```python\ndef f():\n    return 1\n```\n";
  const auto h = highlight_all("README.md", text);
  ASSERT_TRUE(h);
  // Ids are looked up at places in the whole Markdown text, so this also checks that spans of the
  // injected Python are moved to the fence's own lines.
  EXPECT_EQ(id_at(*h, 4, column_of(text, 4, "def")), id_of("keyword"));
  EXPECT_EQ(id_at(*h, 5, column_of(text, 5, "return")), id_of("keyword"));
  EXPECT_EQ(id_at(*h, 1, column_of(text, 1, "Title")), id_of("text.title"));
}

TEST(HighlightInjections, VueScriptLanguageFollowsItsLangAttribute) {
  // "interface" is a keyword in TypeScript only; JavaScript parses it as an identifier.
  const std::string ts = "<script lang=\"ts\">\ninterface A { x: number }\n</script>\n";
  const std::string js = "<script>\ninterface A { x: number }\n</script>\n";
  const auto hts = highlight_all("a.vue", ts);
  const auto hjs = highlight_all("a.vue", js);
  ASSERT_TRUE(hts && hjs);
  EXPECT_EQ(id_at(*hts, 2, 0), id_of("keyword"));
  // This holds for none as well as for another id: what JavaScript makes of the word is left open.
  EXPECT_NE(id_at(*hjs, 2, 0), id_of("keyword"));
  // Style elements: scss only with lang="scss".
  const std::string scss = "<style lang='scss'>\n$c: red;\n.a { color: $c; }\n</style>\n";
  const auto hscss = highlight_all("a.vue", scss);
  ASSERT_TRUE(hscss);
  EXPECT_TRUE(id_at(*hscss, 2, 0).has_value());
  const std::string css = "<style>\n.a { color: red; }\n</style>\n";
  const auto hcss = highlight_all("a.vue", css);
  ASSERT_TRUE(hcss);
  EXPECT_TRUE(id_at(*hcss, 2, column_of(css, 2, "color")).has_value());
}

TEST(HighlightInjections, CombinedInjectionParsesAllPiecesAsOneDocument) {
  // Every ~PY sigil of the file is one Python document: the function opened
  // in the first sigil has its body in the second.
  const std::string text = "a = ~PY\"def f():\"\nb = ~PY\"  return 1\"\n";
  const auto h = highlight_all("a.ex", text);
  ASSERT_TRUE(h);
  EXPECT_EQ(id_at(*h, 1, column_of(text, 1, "def")), id_of("keyword"));
  EXPECT_EQ(id_at(*h, 2, column_of(text, 2, "return")), id_of("keyword"));
  EXPECT_EQ(id_at(*h, 2, column_of(text, 2, "1")), id_of("number"));
}

TEST(HighlightInjections, HtmlScriptAndStyle) {
  const std::string text = "<script>\nlet a = 1;\n</script>\n<style>\n.a { color: red; }\n</style>\n";
  const auto h = highlight_all("a.html", text);
  ASSERT_TRUE(h);
  EXPECT_EQ(id_at(*h, 2, column_of(text, 2, "let")), id_of("keyword"));
  EXPECT_EQ(id_at(*h, 2, column_of(text, 2, "1")), id_of("number"));
  EXPECT_EQ(id_at(*h, 5, column_of(text, 5, "color")), id_of("property"));
}

TEST(HighlightInjections, UnknownInjectedLanguageKeepsTheOuterHighlights) {
  // The heading comes after the fence, so it shows that highlighting carries on past an injection
  // that could not be resolved.
  const std::string text = "```nosuchlanguage\nplain\n```\n# Head\n";
  const auto h = highlight_all("a.md", text);
  ASSERT_TRUE(h);
  EXPECT_EQ(id_at(*h, 4, column_of(text, 4, "Head")), id_of("text.title"));
}

TEST(HighlightJobs, RunJobTakesEveryJobOnce) {
  std::vector<model::ContentJob> jobs(5);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].path = i % 2 ? "a.py" : "none.unknown";
    jobs[i].text = "x = 1\n";
    jobs[i].needed_lines = {1};
    jobs[i].position = i;
    jobs[i].side = i % 2 ? model::Side::Old : model::Side::New;
  }
  // Both threads share this counter and must start from one zero; with a counter each, both would
  // run the whole batch.
  std::atomic<std::size_t> next{0};
  std::vector<model::ContentResult> a, b;
  std::thread t1([&] { a = highlight::run_job(jobs, next); });
  std::thread t2([&] { b = highlight::run_job(jobs, next); });
  // The vectors are written by the threads, so they are read only after both joins.
  t1.join();
  t2.join();
  a.insert(a.end(), b.begin(), b.end());
  ASSERT_EQ(a.size(), jobs.size());
  std::set<std::size_t> seen;
  for (const auto& r : a) {
    seen.insert(r.position);
    // A result can be traced to its job because position was set to the index. Positions 1 and 3
    // are Python and have highlights; 0, 2 and 4 have no language but still return a result.
    EXPECT_EQ(r.side, jobs[r.position].side);
    EXPECT_EQ(r.highlights.has_value(), r.position % 2 == 1);
  }
  EXPECT_EQ(seen.size(), jobs.size());
}

}  // namespace

namespace {

// C++ that the parser takes minutes over: every "<" may open a template.
std::string pathological_cpp() {
  std::string s;
  // This makes 200,000 bytes, well below MAX_HIGHLIGHT_BYTES, so the text is really parsed and not
  // turned away for its size.
  for (int i = 0; i < 100000; ++i) s += "a<";
  return s;
}

bool watchdog_thread_exists() {
  std::error_code ec;
  // Linux lists the threads of the process here. With the error code, a directory that cannot be
  // opened gives an empty loop and the answer false instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "highlight-budge") return true;  // the system keeps 15 bytes
  }
  return false;
}

// Jobs 0 and 2 are both C++, so a normal text of the same language must still be coloured in a
// batch where a parse is cut off. run_job is called without a budget and so uses JOB_BUDGET.
TEST(HighlightBudget, APathologicalTextEndsUncolouredAndTheOthersKeepTheirColours) {
  std::vector<model::ContentJob> jobs(3);
  jobs[0].path = "slow.cpp";
  jobs[0].text = pathological_cpp();
  jobs[1].path = "a.py";
  jobs[1].text = "def f():\n    return 1\n";
  jobs[2].path = "slow.cpp";
  jobs[2].text = "int main() { return 0; }\n";
  jobs[2].side = model::Side::Old;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].needed_lines = all_lines(jobs[i].text);
    jobs[i].position = i;
  }
  std::atomic<std::size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<model::ContentResult> a, b;
  std::thread t1([&] { a = highlight::run_job(jobs, next); });
  std::thread t2([&] { b = highlight::run_job(jobs, next); });
  t1.join();
  t2.join();
  const auto took = std::chrono::steady_clock::now() - started;
  a.insert(a.end(), b.begin(), b.end());
  ASSERT_EQ(a.size(), 3u);
  for (const auto& r : a) EXPECT_EQ(r.highlights.has_value(), r.position != 0) << r.position;
  // Uncancelled, the first text takes far longer than a minute.
  EXPECT_LT(took, std::chrono::seconds(20));
  // Looked up after both workers have ended, as the watchdog belongs to the process and not to a
  // worker.
  EXPECT_TRUE(watchdog_thread_exists());
}

}  // namespace
