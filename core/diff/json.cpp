/*
 * Turns diff records into JSON trees from the inside out: a file nests its hunks, a hunk its
 * lines. Keys come out in the order they are assigned here, because ordered_json keeps insertion
 * order.
 */
#include "diff/json.h"

namespace diff {

namespace {

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  // Tests presence, not value: a present 0 or empty string is written as itself, never as null.
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<unsigned>(*v);
  } else {
    return *v;
  }
}

}  // namespace

nlohmann::ordered_json to_json(const FileType& t) {
  nlohmann::ordered_json j;
  j["kind"] = std::string(to_string(t.kind));
  j["label"] = std::string(t.label);
  return j;
}

nlohmann::ordered_json to_json(const DiffLine& l) {
  nlohmann::ordered_json j;
  j["kind"] = std::string(to_string(l.kind));
  j["old_no"] = opt(l.old_no);
  j["new_no"] = opt(l.new_no);
  // Stored unchecked; by default nlohmann's dump() throws on invalid UTF-8.
  j["text"] = l.text;
  j["no_newline"] = l.no_newline;
  return j;
}

nlohmann::ordered_json to_json(const Hunk& h) {
  nlohmann::ordered_json j;
  j["old_start"] = h.old_start;
  j["old_count"] = h.old_count;
  j["new_start"] = h.new_start;
  j["new_count"] = h.new_count;
  j["section"] = h.section;
  // Starting from array() makes a hunk without lines give [] rather than null.
  auto lines = nlohmann::ordered_json::array();
  for (const DiffLine& l : h.lines) lines.push_back(to_json(l));
  j["lines"] = std::move(lines);
  return j;
}

nlohmann::ordered_json to_json(const FileDiff& f) {
  nlohmann::ordered_json j;
  j["old_path"] = opt(f.old_path);
  j["new_path"] = opt(f.new_path);
  j["status"] = std::string(to_string(f.status));
  j["binary"] = f.binary;
  j["untracked"] = f.untracked;
  j["old_mode"] = opt(f.old_mode);
  j["new_mode"] = opt(f.new_mode);
  j["similarity"] = opt(f.similarity);
  j["additions"] = f.additions;
  j["deletions"] = f.deletions;
  j["non_utf8"] = f.non_utf8;
  j["old_oid"] = opt(f.old_oid);
  j["new_oid"] = opt(f.new_oid);
  j["old_size"] = opt(f.old_size);
  j["new_size"] = opt(f.new_size);
  // A nested record needs its own to_json; opt would leave the conversion to the library.
  j["file_type"] = f.file_type ? to_json(*f.file_type) : nlohmann::ordered_json(nullptr);
  j["too_large"] = f.too_large;
  j["lfs"] = f.lfs;
  // Written only when true, so readers must take a missing key as false.
  if (f.conversion_unchanged) j["conversion_unchanged"] = true;
  auto hunks = nlohmann::ordered_json::array();
  for (const Hunk& h : f.hunks) hunks.push_back(to_json(h));
  j["hunks"] = std::move(hunks);
  return j;
}

}  // namespace diff
