// The batch line reader: every refusal names a position within the line, and
// a comment it reads, written out again as a JSON object or as an array in
// field order, reads back the same.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.h"
#include "cli/batch_line.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

using json = nlohmann::ordered_json;

json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

std::string as_object(const cli::BatchComment& c) {
  json j = json::object();
  j["file"] = c.file;
  j["line"] = c.line;
  if (c.end_line) j["end_line"] = *c.end_line;
  if (c.side) j["side"] = *c.side;
  j["body"] = c.body;
  if (c.kind) j["kind"] = *c.kind;
  if (c.severity) j["severity"] = *c.severity;
  if (c.suggest) j["suggest"] = *c.suggest;
  if (c.author) j["author"] = *c.author;
  return j.dump();
}

std::string as_array(const cli::BatchComment& c) {
  json j = json::array({c.file, c.line, c.end_line ? json(*c.end_line) : json(nullptr), opt(c.side), c.body,
                        opt(c.kind), opt(c.severity), opt(c.suggest), opt(c.author)});
  return j.dump(2);
}

bool all_utf8(const cli::BatchComment& c) {
  for (const std::optional<std::string>& s :
       {std::optional<std::string>(c.file), std::optional<std::string>(c.body), c.side, c.kind, c.severity,
        c.suggest, c.author})
    if (s && !utf8::valid(*s)) return false;
  return true;
}

}  // namespace

int batch_line(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = text(data, size);
  auto read = cli::parse_batch_line(line);
  if (!read) {
    // "... at line 1 column N", N within the line (or just past its end).
    const std::string message = read.error().message();
    const std::size_t at = message.rfind(" at line 1 column ");
    check(at != std::string::npos, "a refusal names its position");
    if (at != std::string::npos) {
      const std::string number = message.substr(at + 18);
      check(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos, "the column is a number");
      if (!number.empty() && number.size() < 20) {
        const std::uint64_t column = std::stoull(number);
        check(column >= 1 && column <= size + 1, "the column is within the line");
      }
    }
    return 0;
  }
  const cli::BatchComment& c = *read;
  // A comment whose texts are UTF-8 reads back from both written forms.
  if (!all_utf8(c)) return 0;
  for (const std::string& written : {as_object(c), as_array(c)}) {
    auto again = cli::parse_batch_line(written);
    check(again.has_value(), "a written comment reads back");
    if (again) check(*again == c, "a written comment reads back the same");
  }
  return 0;
}

}  // namespace fuzz
