// The batch line reader: every refusal names a position within the line, and
// a comment it reads, written out again as a JSON object or as an array in
// field order, reads back the same.

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// What a strict JSON reader says the line holds, in the batch's terms: a
// comment when the line is an object of known, distinct keys (or an array of
// 5 to 9 values in field order) whose values have the fields' types; none for
// anything else. The object's repeated keys are found through the parser's
// key events at the top level.
std::optional<cli::BatchComment> as_json_reads(std::string_view line) {
  constexpr std::string_view kFields[] = {"file", "line", "end_line", "side", "body",
                                          "kind", "severity", "suggest", "author"};
  bool repeated = false;
  std::vector<std::string> keys;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      const std::string k = parsed.get<std::string>();
      repeated = repeated || std::find(keys.begin(), keys.end(), k) != keys.end();
      keys.push_back(k);
    }
    return true;
  };
  json j = json::parse(line.begin(), line.end(), note_keys, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated) return std::nullopt;
  std::vector<std::pair<std::size_t, const json*>> fields;
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      std::string_view name = k == "suggestion" ? "suggest" : std::string_view(k);
      const auto at = std::find(std::begin(kFields), std::end(kFields), name);
      if (at == std::end(kFields)) return std::nullopt;
      fields.push_back({static_cast<std::size_t>(at - std::begin(kFields)), &v});
    }
    // "suggest" and "suggestion" name one field.
    if (j.contains("suggest") && j.contains("suggestion")) return std::nullopt;
  } else if (j.is_array() && j.size() >= 5 && j.size() <= 9) {
    for (std::size_t i = 0; i < j.size(); ++i) fields.push_back({i, &j[i]});
  } else {
    return std::nullopt;
  }
  cli::BatchComment c;
  bool seen[9] = {};
  for (const auto& [field, v] : fields) {
    seen[field] = true;
    const bool u32 = (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() == 0)) &&
                     v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    switch (field) {
      case 0:
      case 4:
        if (!v->is_string()) return std::nullopt;
        (field == 0 ? c.file : c.body) = v->get<std::string>();
        break;
      case 1:
        if (!u32) return std::nullopt;
        c.line = v->get<std::uint32_t>();
        break;
      case 2:
        if (v->is_null()) break;
        if (!u32) return std::nullopt;
        c.end_line = v->get<std::uint32_t>();
        break;
      default: {
        if (v->is_null()) break;
        if (!v->is_string()) return std::nullopt;
        // side, (body), kind, severity, suggest, author
        std::optional<std::string>* slots[] = {&c.side, nullptr, &c.kind, &c.severity, &c.suggest, &c.author};
        *slots[field - 3] = v->get<std::string>();
      }
    }
  }
  if (!seen[0] || !seen[1] || !seen[4]) return std::nullopt;
  return c;
}

}  // namespace

int batch_line(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = text(data, size);
  auto read = cli::parse_batch_line(line);
  // The reader agrees with a strict JSON reader on every line (without a raw
  // NUL, where that reader sees the end of its input).
  if (line.find('\0') == std::string_view::npos) {
    const auto want = as_json_reads(line);
    check(read.has_value() == want.has_value(), "the batch reader takes what a strict JSON reader takes");
    if (read && want) check(*read == *want, "the batch reader reads what a strict JSON reader reads");
  }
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
  // Text only: a line that is not UTF-8 is refused, so no comment holds such bytes.
  check(utf8::valid(line) && all_utf8(c), "a comment read is UTF-8");
  if (!all_utf8(c)) return 0;
  // It reads back from both written forms.
  for (const std::string& written : {as_object(c), as_array(c)}) {
    auto again = cli::parse_batch_line(written);
    check(again.has_value(), "a written comment reads back");
    if (again) check(*again == c, "a written comment reads back the same");
  }
  return 0;
}

}  // namespace fuzz
