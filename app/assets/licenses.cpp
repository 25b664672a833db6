/*
 * Builds the bundle of licence documents in memory from the embedded inventory and notice texts.
 * The inventory is parsed once into plain structs, notices with identical text are merged, and the
 * same parsed data then feeds the plain text, the page and the JSON, so the three agree. A Notice
 * points at Component objects inside the Inventory, so the Inventory has to outlive the notices
 * and its component list must stay unchanged once they are built. A missing text or a malformed
 * inventory ends in a panic, not in a partial bundle.
 */
#include "assets/licenses.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "assets/embedded.h"
#include "base/panic.h"

namespace assets {

namespace {

constexpr std::string_view ROOT = "licenses/";

// Takes a path below ROOT. File names from the inventory pass through here as well, so an entry
// whose text is not embedded panics with the full path in the message.
std::string file_text(std::string_view relative) {
  std::string path = std::string(ROOT) + std::string(relative);
  auto text = embedded_text(path);
  if (!text) panic("embedded file missing: " + path);
  return std::string(*text);
}

struct NoticeRef {
  std::string file;
  std::string title;
  std::string url;
};

// One shipped component as the inventory states it. read_inventory fills it by position, so the
// order of these members is part of that code.
struct Component {
  std::string name, version, declared, repository, source;
  std::vector<std::string> selected;
  std::vector<NoticeRef> notices;
  // Joins the selected licences: "MIT" and "Zlib" become "MIT AND Zlib", one licence stands alone,
  // and an empty list gives an empty string.
  std::string licence() const {
    std::string out;
    for (const auto& s : selected) out += (out.empty() ? "" : " AND ") + s;
    return out;
  }
};

struct MplSource {
  std::string name, version, file, url, sha256;
};

// One box of the page: a distinct notice text and the components using it.
struct Notice {
  std::string id;
  std::string title;
  std::string url;
  std::string text;
  // These point into Inventory::components and dangle if that vector is destroyed or reallocated.
  std::vector<const Component*> used_by;
  // The first file found with this text; it shows in the summary line when a single component uses
  // the notice.
  std::string file;
};

struct Inventory {
  std::string app_name, app_anchor, app_licence, app_notice;
  std::vector<Component> components;
  std::vector<MplSource> mpl;
};

// An absent key or a value that is not a string throws the JSON library's exception, which
// read_inventory turns into a panic.
std::string str(const nlohmann::json& j, const char* key) { return j.at(key).get<std::string>(); }

// Parses the whole inventory inside one try block, so a syntax error, an absent key and a wrong
// type all end in the same panic. The function has no return after that panic and relies on it not
// coming back.
Inventory read_inventory() {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(file_text("components.json"));
    Inventory inv;
    const auto& app = j.at("app");
    inv.app_name = str(app, "name");
    inv.app_anchor = str(app, "anchor");
    inv.app_licence = str(app, "license");
    inv.app_notice = str(app, "notice");
    // The components of the build's own fetched sources follow the fixed list.
    nlohmann::json components = j.at("components");
    // This second list is optional: without the file the fixed components stand alone, while a
    // file that is present has to parse.
    if (auto built = embedded_text(std::string(ROOT) + "build-components.json")) {
      nlohmann::json extra = nlohmann::json::parse(*built);
      for (const auto& c : extra.at("components")) components.push_back(c);
    }
    for (const auto& c : components) {
      Component comp{str(c, "name"), str(c, "version"), str(c, "declared"), str(c, "repository"), str(c, "source"),
                     {}, {}};
      for (const auto& s : c.at("selected")) comp.selected.push_back(s.get<std::string>());
      // The address of a notice may be absent and is then empty, which makes the page leave out
      // the link. File and title are required.
      for (const auto& n : c.at("notices"))
        comp.notices.push_back({str(n, "file"), str(n, "title"), n.value("url", std::string())});
      inv.components.push_back(std::move(comp));
    }
    for (const auto& m : j.at("mpl_sources"))
      inv.mpl.push_back({str(m, "name"), str(m, "version"), str(m, "file"), str(m, "url"), str(m, "sha256")});
    return inv;
  } catch (const nlohmann::json::exception& e) {
    panic(std::string("the embedded licence inventory is malformed: ") + e.what());
  }
}

// Merges notices by their exact text, in the order they first appear. If three components bring
// the texts A, B and A, the result is "notice-1" for A, used by the first and third, and
// "notice-2" for B. Title, address and file come from the first occurrence.
std::vector<Notice> distinct_notices(const Inventory& inv) {
  std::vector<Notice> out;
  std::map<std::string, std::size_t> by_text;
  for (const auto& c : inv.components) {
    for (const auto& n : c.notices) {
      std::string text = file_text(n.file);
      // out.size() is the index the new entry is about to get, so it can be stored before the push
      // below. For a text already in the map emplace changes nothing, and the iterator gives the
      // earlier index.
      auto [it, fresh] = by_text.emplace(text, out.size());
      if (fresh) {
        out.push_back(Notice{"notice-" + std::to_string(out.size() + 1), n.title, n.url, text, {}, n.file});
      }
      // c refers to the element in inv, so its address stays good after the loop.
      out[it->second].used_by.push_back(&c);
    }
  }
  return out;
}

// Gives the part after the last slash, or the whole path when it has none: "texts/MIT.txt" becomes
// "MIT.txt".
std::string file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The summary line of a box: the component and the file for a notice of one
// component, the notice's title for a shared one.
std::string summary(const Notice& n) {
  if (n.used_by.size() == 1) return n.used_by[0]->name + " " + n.used_by[0]->version + " — " + file_name(n.file);
  return n.title;
}

std::string used_by(const Notice& n) {
  std::string out;
  for (const auto* c : n.used_by) out += (out.empty() ? "" : ", ") + c->name + " " + c->version;
  return out;
}

// Changes A to Z and leaves other bytes alone, so UTF-8 sequences pass through intact. The page's
// script lower-cases the query before it searches data-notice, which is why that attribute has to
// be lower case as well.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Replaces both kinds of quote too, so the result can stand in element text and in quoted
// attributes. Each input character is handled once: "a<b&c" becomes "a&lt;b&amp;c", and the
// ampersand of a new entity is not escaped again.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

const std::string RULE(72, '=');

std::string notices_text(const Inventory& inv, const std::vector<Notice>& notices) {
  std::string out;
  out += inv.app_name + ": third-party notices\n\n";
  out += "The " + inv.app_name + " code is licensed under the " + inv.app_licence +
         " License. The other components it ships keep their own licenses, listed below.\n";
  out += "This document covers every build variant of " + inv.app_name + ".\n\n";
  out += "Sources under the Mozilla Public License 2.0\n\n";
  if (inv.mpl.empty()) out += "  (none)\n";
  for (const auto& m : inv.mpl) {
    out += m.name + " " + m.version + "\n";
    out += "  Bundled source: " + m.file + "\n";
    out += "  Download: " + m.url + "\n";
    out += "  SHA-256: " + m.sha256 + "\n";
  }
  out += "\nComponents\n\n";
  for (const auto& c : inv.components) {
    out += c.name + " " + c.version + " — " + c.licence() + "\n";
    out += "  " + c.source + "\n";
  }
  out += "\n";
  // Writes one entry: the rule, the title, the users, a blank line and the text. A text without a
  // final line feed gets one, so the blank line that follows holds and the next rule starts a line
  // of its own.
  auto notice = [&](const std::string& title, const std::string& users, const std::string& text) {
    out += RULE + "\n" + title + "\n" + "Used by: " + users + "\n\n" + text;
    if (!text.ends_with('\n')) out += '\n';
    out += '\n';
  };
  notice(inv.app_name + " — " + inv.app_notice, inv.app_name, file_text(inv.app_notice));
  for (const auto& n : notices) notice(summary(n), used_by(n), n.text);
  return out;
}

// Uses ordered_json, which writes keys in the order they are set; the plain json type would sort
// them. Components and sources keep the order of the inventory.
std::string inventory_json(const Inventory& inv) {
  nlohmann::ordered_json j;
  j["components"] = nlohmann::ordered_json::array();
  for (const auto& c : inv.components) {
    nlohmann::ordered_json o;
    o["name"] = c.name;
    o["version"] = c.version;
    o["declared"] = c.declared;
    o["selected"] = c.selected;
    o["repository"] = c.repository;
    o["source"] = c.source;
    j["components"].push_back(std::move(o));
  }
  j["mpl_sources"] = nlohmann::ordered_json::array();
  for (const auto& m : inv.mpl) {
    nlohmann::ordered_json o;
    o["name"] = m.name;
    o["version"] = m.version;
    o["file"] = m.file;
    o["url"] = m.url;
    o["sha256"] = m.sha256;
    j["mpl_sources"].push_back(std::move(o));
  }
  return j.dump(2) + "\n";
}

// The last rule carries !important so that an element the script marks hidden disappears whatever
// display another rule gives it.
constexpr std::string_view STYLE = R"css(
:root { color-scheme: light dark; }
body { font: 16px/1.6 system-ui, -apple-system, "Segoe UI", sans-serif; max-width: 960px; margin: 40px auto; padding: 0 24px; }
h1 { margin-bottom: 0; }
.subtitle { margin-top: 0; font-size: 1.2em; opacity: 0.8; }
details { border: 1px solid color-mix(in srgb, currentColor 25%, transparent); border-radius: 8px; padding: 12px 16px; margin: 12px 0; }
summary { cursor: pointer; font-weight: 600; }
pre { font: 13px/1.5 ui-monospace, "JetBrains Mono", monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
#search { font: inherit; padding: 4px 8px; width: 100%; max-width: 360px; box-sizing: border-box; }
[hidden] { display: none !important; }
)css";

// Filters components and notices by the search field. An empty query matches everything, since
// indexOf('') is 0, but leaves the boxes closed because opening also needs a query. showOwn has to
// run after apply, which would close the app's box again. APP_ANCHOR is declared by index_html
// right before this text.
constexpr std::string_view SCRIPT = R"js(
(function () {
  var search = document.getElementById('search');
  var count = document.getElementById('count');
  var components = Array.prototype.slice.call(document.querySelectorAll('[data-component]'));
  var notices = Array.prototype.slice.call(document.querySelectorAll('[data-notice]'));
  function apply() {
    var q = search.value.trim().toLowerCase();
    var visible = 0;
    components.forEach(function (p) {
      var show = p.textContent.toLowerCase().indexOf(q) !== -1;
      p.hidden = !show;
      if (show) visible++;
    });
    notices.forEach(function (d) {
      var match = d.getAttribute('data-notice').indexOf(q) !== -1;
      d.hidden = !match;
      d.open = q !== '' && match;
    });
    count.textContent = visible + (visible === 1 ? ' component' : ' components');
  }
  function showOwn() {
    var own = document.getElementById(APP_ANCHOR);
    if (location.hash === '#' + APP_ANCHOR && own) {
      search.value = '';
      apply();
      own.open = true;
      own.scrollIntoView();
    }
  }
  search.addEventListener('input', apply);
  window.addEventListener('hashchange', showOwn);
  apply();
  showOwn();
})();
)js";

std::string index_html(const Inventory& inv, const std::vector<Notice>& notices) {
  std::string h;
  std::string app = html_escape(inv.app_name);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The policy forbids loading anything and permits inline style and script, so both are written
  // into the page itself; a separate css or js file would be blocked.
  h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
       "script-src 'unsafe-inline'\">\n";
  h += "<title>" + app + " — Open Source Licenses</title>\n<style>" + std::string(STYLE) + "</style>\n</head>\n<body>\n";
  h += "<h1>" + app + "</h1>\n<p class=\"subtitle\">Licenses and Open Source Notices</p>\n";
  h += "<p>The " + app + " code is licensed under the " + html_escape(inv.app_licence) +
       " License. The other components it ships keep their own licenses, listed below.</p>\n";
  h += "<p><a href=\"#" + html_escape(inv.app_anchor) + "\">" + app +
       " license</a> · <a href=\"#mpl\">MPL sources</a> · <a href=\"#components\">Components</a> · "
       "<a href=\"THIRD_PARTY_NOTICES.txt\">THIRD_PARTY_NOTICES.txt</a></p>\n";
  h += "<p>This page works offline and covers every build variant of " + app + ".</p>\n";

  h += "<section id=\"mpl\">\n<h2>Sources under the Mozilla Public License 2.0</h2>\n";
  if (inv.mpl.empty()) h += "<p>None of the shipped components is under the Mozilla Public License.</p>\n";
  for (const auto& m : inv.mpl) {
    h += "<p>" + html_escape(m.name) + " " + html_escape(m.version) + ": <a href=\"" + html_escape(m.file) +
         "\">bundled source</a> · <a href=\"" + html_escape(m.url) + "\">download</a></p>\n";
  }
  h += "</section>\n";

  h += "<section id=\"components\">\n<h2>Components</h2>\n";
  h += "<label for=\"search\">Search</label>\n<input id=\"search\" type=\"search\" placeholder=\"Name or license\">\n";
  h += "<p id=\"count\" aria-live=\"polite\"></p>\n<div id=\"packages\">\n";
  for (const auto& c : inv.components) {
    // An address becomes a link; a package that states none says so.
    std::string source = c.source.starts_with("https://") || c.source.starts_with("http://")
                             ? "<a href=\"" + html_escape(c.source) + "\">source</a>"
                             : "source " + html_escape(c.source);
    // The script searches the paragraph's text, so a component is found by its name, version or
    // licence.
    h += "<p data-component>" + html_escape(c.name) + " " + html_escape(c.version) + " — " + html_escape(c.licence()) +
         " · " + source + "</p>\n";
  }
  h += "</div>\n</section>\n";

  h += "<section id=\"notices\">\n<h2>Notices</h2>\n";
  h += "<p>Searching above also shows a component's full notices. A notice that several components share appears "
       "once.</p>\n";
  // Writes one collapsible notice. The search text is lowered first and escaped afterwards, and
  // the browser undoes the escaping when the script reads the attribute. An empty address drops
  // the link paragraph.
  auto box = [&](const std::string& id, const std::string& search_text, const std::string& title,
                 const std::string& users, const std::string& url, const std::string& text) {
    h += "<details id=\"" + html_escape(id) + "\" data-notice=\"" + html_escape(lower(search_text)) + "\">\n";
    h += "<summary>" + html_escape(title) + "</summary>\n";
    h += "<p>Used by: " + html_escape(users) + "</p>\n";
    if (!url.empty()) h += "<p><a href=\"" + html_escape(url) + "\">Upstream notice</a></p>\n";
    h += "<pre>" + html_escape(text) + "</pre>\n</details>\n";
  };
  // The app's own box uses the anchor as its id, which is the target of the link at the top and
  // the element showOwn looks up.
  box(inv.app_anchor, inv.app_name + " " + inv.app_licence, inv.app_name + " — " + inv.app_notice, inv.app_name, "",
      file_text(inv.app_notice));
  for (const auto& n : notices) {
    // Names, versions and licences of all users join the title, so a search for one component also
    // opens the notices it shares with others.
    std::string search = n.title;
    for (const auto* c : n.used_by) search += " " + c->name + " " + c->version + " " + c->licence();
    box(n.id, search, summary(n), used_by(n), n.url, n.text);
  }
  h += "</section>\n";
  h += "<script>var APP_ANCHOR = '" + html_escape(inv.app_anchor) + "';" + std::string(SCRIPT) + "</script>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace

// The notices point into inv, so both stay local here until the last document is written.
std::vector<BundleFile> license_bundle() {
  Inventory inv = read_inventory();
  auto notices = distinct_notices(inv);
  std::vector<BundleFile> files;
  files.push_back({"LICENSE", file_text("LICENSE")});
  files.push_back({"OFL.txt", file_text("OFL.txt")});
  files.push_back({"THIRD_PARTY_NOTICES.txt", notices_text(inv, notices)});
  files.push_back({"index.html", index_html(inv, notices)});
  files.push_back({"inventory.json", inventory_json(inv)});
  // The inventory's file name serves twice: as the path in the bundle and, below ROOT, as the
  // place the bytes are read from. The link on the page uses the same name.
  for (const auto& m : inv.mpl) files.push_back({m.file, file_text(m.file)});
  return files;
}

}  // namespace assets
