// Git's ref listing and the annotated tag details: every branch and tag read
// from a line, written out again in the listing's format, reads back the
// same.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git/refs.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

constexpr char kSep = '\x1f';

std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += kSep;
    out += fields[i];
  }
  return out;
}

std::string tracking(const git::RefRecord& r) {
  if (r.gone) return "gone";
  std::string out;
  if (r.ahead) out = fmt::format("ahead {}", r.ahead);
  if (r.behind) out += fmt::format("{}behind {}", out.empty() ? "" : ", ", r.behind);
  return out;
}

// The listing's lines: refname, objectname, HEAD, upstream, tracking, commit
// time, worktree, object type, peeled id, peeled type, creator time.
std::string write_listing(const git::RefListing& l) {
  std::string out;
  for (const git::RefRecord& r : l.branches) {
    out += join({(r.remote ? "refs/remotes/" : "refs/heads/") + r.name, r.id, r.current ? "*" : " ",
                 r.upstream.value_or(""), tracking(r), std::to_string(r.commit_time),
                 r.worktree ? r.worktree->string() : "", "commit", "", "", "0"});
    out += '\n';
  }
  for (const git::TagRecord& t : l.tags) {
    if (t.tag_object) {
      out += join({"refs/tags/" + t.name, *t.tag_object, " ", "", "", "0", "", "tag", t.id, "commit",
                   std::to_string(t.time)});
    } else {
      out += join({"refs/tags/" + t.name, t.id, " ", "", "", "0", "", "commit", "", "", std::to_string(t.time)});
    }
    out += '\n';
  }
  return out;
}

std::string write_details(const std::vector<git::TagDetails>& details) {
  std::string out;
  for (const git::TagDetails& d : details) {
    out += join({d.name, "tag", d.tagger_name, d.tagger_date, std::to_string(d.tagger_time), d.subject, d.body});
    out += '\0';
  }
  return out;
}

}  // namespace

int ref_listing(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);
  const git::RefListing listing = git::parse_ref_listing(bytes);
  for (const git::RefRecord& r : listing.branches) {
    check(!(r.gone && (r.ahead || r.behind)), "a gone upstream counts nothing");
  }
  const git::RefListing again = git::parse_ref_listing(write_listing(listing));
  check(again.branches == listing.branches && again.tags == listing.tags, "a written listing reads back the same");

  // The tag names asked for: the words of the first line.
  std::vector<std::string> names;
  const std::string_view first = bytes.substr(0, bytes.find('\n'));
  for (std::string_view w : git::textio::split_fields(first, ' ')) names.emplace_back(w);
  const std::vector<git::TagDetails> details = git::parse_tag_details(bytes, names);
  for (const git::TagDetails& d : details) {
    check(std::find(names.begin(), names.end(), d.name) != names.end(), "only the tags asked for");
    check(git::textio::trim_end(d.body).size() == d.body.size(), "a tag body ends without white space");
  }
  check(git::parse_tag_details(write_details(details), names) == details, "written tag details read back the same");
  return 0;
}

}  // namespace fuzz
