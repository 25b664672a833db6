/*
 * Turns the release manifest's JSON text into a Manifest, and picks one archive out of a finished
 * Manifest. A callback runs while the text is parsed and keeps a stack of the open containers,
 * because repeated keys can be seen only then: the finished document has already merged them.
 * After the parse the fields are checked one after the other, and the first fault ends the call
 * with an error.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace updater {

namespace {

using nlohmann::json;

// What an object of the manifest is, for the duplicate-key rule.
enum class Frame { Top, Assets, Asset, Other };

// Thrown out of the parser callback to end the parse at the repeated key. It is no
// json::exception, so parse_manifest catches it by its own type.
struct Duplicate {
  std::string key;
};

// Words for the error messages. Signed, unsigned and floating numbers are separate types to the
// JSON library and share the default branch.
const char* type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// `where` is appended as it stands, so it is either empty or brings its own leading space. A null
// value counts as a wrong type here, not as a missing field.
Result<std::string> text_field(const json& object, const char* key, const char* where) {
  auto it = object.find(key);
  if (it == object.end()) return fail(fmt::format("missing field `{}`{}", key, where));
  if (!it->is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}`{}", type_name(*it), key, where));
  return it->get<std::string>();
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  struct Level {
    Frame frame;
    std::set<std::string> seen;
    std::string last_key;
  };
  std::vector<Level> stack;
  // Keys of the Assets frame are never known, which is why a repeated asset name passes while a
  // repeated "url" inside one asset does not.
  auto known = [](Frame f, const std::string& key) {
    if (f == Frame::Top) return key == "version" || key == "notes_url" || key == "assets";
    if (f == Frame::Asset) return key == "url" || key == "signature";
    return false;
  };
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: {
        // For {"assets": {"k": {"url": ...}}} the three objects become Top, Assets and Asset in
        // turn. An object nested deeper stays Other, so its keys are not checked.
        Frame f = Frame::Other;
        if (stack.empty()) f = Frame::Top;
        else if (stack.back().frame == Frame::Top && stack.back().last_key == "assets") f = Frame::Assets;
        else if (stack.back().frame == Frame::Assets) f = Frame::Asset;
        stack.push_back({f, {}, {}});
        break;
      }
      // Arrays need a level too: both end events pop one, and an object inside a top-level array
      // must not be taken for Top.
      case json::parse_event_t::array_start: stack.push_back({Frame::Other, {}, {}}); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case json::parse_event_t::key: {
        // A key comes only inside an object, whose start has pushed a level, so the stack is not
        // empty here.
        Level& top = stack.back();
        top.last_key = parsed.get<std::string>();
        if (known(top.frame, top.last_key) && !top.seen.insert(top.last_key).second) throw Duplicate{top.last_key};
        break;
      }
      default: break;
    }
    // Returning false would drop the value from the document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), cb);
  } catch (const Duplicate& d) {
    return fail(fmt::format("duplicate field `{}`", d.key));
  } catch (const json::exception& e) {
    // The reader's text without its internal prefix ("[json.exception...] ").
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...".
    if (std::size_t close = what.find("] "); what.starts_with("[") && close != std::string::npos) what.erase(0, close + 2);
    return fail(std::move(what));
  }
  if (!doc.is_object()) return fail(fmt::format("invalid type: {}, expected the manifest object", type_name(doc)));
  Manifest m;
  m.version = VT_TRY(text_field(doc, "version", ""));
  // A missing key and a null both leave notes_url empty.
  if (auto it = doc.find("notes_url"); it != doc.end() && !it->is_null()) {
    if (!it->is_string())
      return fail(fmt::format("invalid type: {}, expected a string or null for `notes_url`", type_name(*it)));
    m.notes_url = it->get<std::string>();
  }
  auto assets = doc.find("assets");
  if (assets == doc.end()) return fail("missing field `assets`");
  if (!assets->is_object()) return fail(fmt::format("invalid type: {}, expected an object for `assets`", type_name(*assets)));
  // The same asset key twice keeps the later value: the reader's object
  // already holds only the last one.
  for (auto& [key, value] : assets->items()) {
    std::string where = fmt::format(" in the asset `{}`", key);
    if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected an object{}", type_name(value), where));
    Asset a;
    a.url = VT_TRY(text_field(value, "url", where.c_str()));
    a.signature = VT_TRY(text_field(value, "signature", where.c_str()));
    m.assets[key] = std::move(a);
  }
  return m;
}

Result<ArchiveChoice> choose_archive(const Manifest& manifest, std::string_view asset_key,
                                     std::string_view release_base) {
  // The map is keyed by std::string and has no lookup by view, hence the copy.
  auto it = manifest.assets.find(std::string(asset_key));
  if (it == manifest.assets.end()) return fail(fmt::format("no {} build in {}", asset_key, manifest.version));
  const Asset& a = it->second;
  std::string url = a.url;
  if (url.find("://") == std::string::npos) {
    std::string_view rest = url;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    url = fmt::format("{}/{}", release_base, rest);
  }
  return ArchiveChoice{std::move(url), a.signature};
}

}  // namespace updater
