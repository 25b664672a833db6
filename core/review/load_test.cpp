#include "review/load.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/repo.h"
#include "review/store.h"
#include "review/threads.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using namespace review;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

AddEvent add(std::string id, std::int64_t ts, std::string body = "b") {
  AddEvent a;
  a.id = std::move(id);
  a.ts = ts;
  a.author = "ann";
  a.file = "f.txt";
  a.line = 1;
  a.end_line = 1;
  a.body = std::move(body);
  return a;
}

ReplyEvent reply(std::string id, std::int64_t ts, std::string body = "r") {
  return ReplyEvent{std::move(id), ts, "ann", std::move(body), std::nullopt};
}

std::string line(const Event& e, std::uint64_t ts_us) {
  std::string l = LoggedEvent::to_line(e, ts_us);
  l.pop_back();
  return l;
}

// A line without "ts_us".
std::string line_no_us(const Event& e) {
  std::string l = line(e, 0);
  return l.substr(0, l.rfind(",\"ts_us\"")) + "}";
}

// Bodies of the events, in order: a compact picture of the load order.
std::vector<std::string> bodies(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* a = e.get_if<AddEvent>()) out.push_back("add:" + a->body);
    if (auto* r = e.get_if<ReplyEvent>()) out.push_back("reply:" + r->body);
    if (auto* s = e.get_if<StatusEvent>()) out.push_back("status:" + std::string(name(s->status)));
    if (auto* d = e.get_if<EditEvent>()) out.push_back("edit:" + d->body.value_or(""));
    if (e.get_if<HandoffEvent>()) out.push_back("handoff");
  }
  return out;
}

class ReviewLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = git::Repo::open(repo_.path());
    ASSERT_TRUE(r);
    git = *r;
    store = ReviewStore::open(git, "main");
  }
  void log(const std::string& text) { write_file(store.log_path, text); }
  std::vector<std::string> load() {
    auto events = store.load_events();
    EXPECT_TRUE(events) << events.error().to_string();
    return events ? bodies(*events) : std::vector<std::string>{"(error)"};
  }

  TempRepo repo_;
  git::Repo git;
  ReviewStore store;
};

TEST_F(ReviewLoad, NothingThere) {
  auto events = store.load_events();
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());
}

TEST_F(ReviewLoad, LineEndsAndRepeats) {
  std::string a = line(add("a1", 1, "one"), 10);
  std::string b = line(reply("a1", 2, "two"), 20);
  std::string c = line(reply("a1", 3, "three"), 30);
  std::string spaced = a.substr(0, a.size() - 1) + " }";
  // CRLF line ends, a line twice, the same event with different spacing, a
  // blank line, and a last line without a line feed.
  log(a + "\r\n" + a + "\n \t\n" + spaced + "\r\n" + b + "\n" + c);
  // The same line in a spool, ended by LF there, counts as the same line.
  write_file(store.spool_path, b + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"add:one", "add:one", "reply:two", "reply:three"}));
}

TEST_F(ReviewLoad, BadLinesAreSkipped) {
  std::string a = line(add("a1", 1, "one"), 10);
  std::string b = line(reply("a1", 2, "two"), 20);
  log(a + " x\n" +                      // text after the object
      "{\"op\":\"reply\"\n" +           // cut short
      "not json\n" +                    //
      b.substr(0, b.size() - 4) + "\n"  // torn by a concurrent writer
      + b + "\n" + a + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"add:one", "reply:two"}));
}

TEST_F(ReviewLoad, NonUtf8LinesCostOnlyThemselves) {
  // A torn multi-byte character or a stray byte in one line must not make the
  // whole review unreadable.
  std::string a = line(add("a1", 1, "caf\xc3\xa9"), 10);
  std::string torn = line(reply("a1", 2, "caf\xc3\xa9"), 20);
  torn.erase(torn.find("\xa9"), 1);
  std::string stray = line(reply("a1", 3, "x"), 30);
  stray.insert(5, "\xff");
  std::string ok = line(reply("a1", 4, "fine"), 40);
  log(a + "\n" + torn + "\n" + stray + "\n" + "\xfe\xfe\n" + ok + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"add:caf\xc3\xa9", "reply:fine"}));
  // The same in a spool.
  write_file(store.spool_path, "\xff\n" + line(reply("a1", 5, "spooled"), 50) + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"add:caf\xc3\xa9", "reply:fine", "reply:spooled"}));
}

// The ids a new comment must avoid: every comment's id, from the log and the
// spools, without torn, non-UTF-8 or non-add lines; an add that is whole JSON
// but no valid event (no file here) is avoided too.
TEST_F(ReviewLoad, CommentIdsCoverEveryComment) {
  std::string a = line(add("a1", 1, "one"), 10);
  std::string b = line(add("b2", 2, "two"), 20);
  std::string torn = line(add("t3", 3), 30);
  torn.resize(torn.size() - 5);
  std::string stray = line(add("s4", 4), 40);
  stray.insert(5, "\xff");
  std::string no_file = R"({"op":"add","id":"n5","ts":5,"author":"x","line":1,"end_line":1,"body":"b","anchor":{"lines":[]}})";
  std::string escaped = R"({"op":"add","id":"e\u0036","ts":6,"author":"x","file":"f","line":1,"end_line":1,"body":"\ud83d\ude00","anchor":{"lines":[]}})";
  log(a + "\n" + line(reply("a1", 5, "r"), 50) + "\n" + torn + "\n" + stray + "\n" + no_file + "\n" + escaped + "\n" +
      R"({"op":"add","op":"add","id":"d7"})" + "\n" + a + "\n");
  write_file(store.spool_path, b + "\n");
  auto ids = store.comment_ids();
  ASSERT_TRUE(ids) << ids.error().to_string();
  EXPECT_EQ(*ids, (std::vector<std::string>{"a1", "n5", "e6", "b2"}));
  auto comments = store.comments();
  ASSERT_TRUE(comments);
  for (const auto& c : *comments) EXPECT_NE(std::find(ids->begin(), ids->end(), c.id), ids->end()) << c.id;

  fs::remove(store.log_path);
  fs::create_directories(store.log_path);  // unreadable: fails as loading does
  EXPECT_FALSE(store.comment_ids());
  fs::remove(store.log_path);
}

// The ids of a log that the store wrote, then edited by hand: every line
// that reads as an add gives its id (decoded) whatever its form; a line
// that does not read gives none unless it begins as writers begin an add
// and ends the object.
TEST_F(ReviewLoad, CommentIdsOfWrittenAndEditedLines) {
  // Ids the writer must escape, or that no quick look can take as they stand.
  const std::vector<std::string> written_ids = {"a1b2c3", "q\"uote", "back\\slash", "tab\there", "caf\xc3\xa9", "", "x}"};
  for (const std::string& id : written_ids) {
    AddEvent a = add(id, 10, "body with \"quotes\", a \\ and\na second line");
    a.anchor.lines = {"the \"line\""};
    ASSERT_TRUE(store.append(Event(a)));
  }
  ASSERT_TRUE(store.append(Event(reply("a1b2c3", 11, R"(mentions {"op":"add","id":"zz"})"))));
  const std::string written = testing_support::read_file(store.log_path);
  std::vector<std::string_view> lines;
  split_lines(written, lines);
  ASSERT_EQ(lines.size(), written_ids.size() + 1);
  const std::string first(lines[0]);
  auto replaced = [](std::string s, std::string_view from, std::string_view to) {
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // The first line with another id.
  auto renamed = [&](std::string_view id) { return replaced(first, R"("id":"a1b2c3")", fmt::format(R"("id":"{}")", id)); };
  // The text up to the end of `mark`.
  auto cut_after = [](const std::string& s, std::string_view mark) {
    const std::size_t at = s.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    return s.substr(0, at == std::string::npos ? s.size() : at + mark.size());
  };
  auto with = [](std::vector<std::string> ids, std::initializer_list<std::string> more) {
    ids.insert(ids.end(), more);
    return ids;
  };
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> ids;
  };
  std::string crlf;
  for (std::string_view l : lines) crlf += std::string(l) + "\r\n";
  const std::vector<Case> cases = {
      {"as written", written, written_ids},
      {"CRLF line ends", crlf, written_ids},
      {"keys reordered", written + replaced(first, R"("op":"add","id":"a1b2c3")", R"("id":"k4","op":"add")") + "\n",
       with(written_ids, {"k4"})},
      {"spaces between", written + replaced(first, R"({"op":"add","id":"a1b2c3")", R"({ "op" : "add" , "id" : "s5")") + "\n",
       with(written_ids, {"s5"})},
      {"an escaped id", written + replaced(first, R"("id":"a1b2c3")", R"("id":"\u0065\u0035")") + "\n",
       with(written_ids, {"e5"})},
      {"a repeated line and a repeated id give it once", written + first + "\n" + replaced(first, "body with", "other") + "\n",
       written_ids},
      {"text after the object", written + renamed("t6") + " x\n", written_ids},
      {"a truncated last line", written + renamed("t7").substr(0, renamed("t7").size() - 5), written_ids},
      {"a truncated line ending the anchor", written + cut_after(renamed("t8"), R"("after":[]})") + "\n",
       with(written_ids, {"t8"})},
      {"a stray byte in the body", written + replaced(renamed("s9"), "body with", "body\xff with") + "\n",
       with(written_ids, {"s9"})},
      {"not an add", written + replaced(first, R"("op":"add")", R"("op":"reply")") + "\n", written_ids},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log(c.text);
    auto ids = store.comment_ids();
    ASSERT_TRUE(ids) << ids.error().to_string();
    EXPECT_EQ(*ids, c.ids);
    // Every comment's id is among them.
    auto comments = store.comments();
    ASSERT_TRUE(comments) << comments.error().to_string();
    for (const Comment& comment : *comments)
      EXPECT_NE(std::find(ids->begin(), ids->end(), comment.id), ids->end()) << comment.id;
  }
}

TEST_F(ReviewLoad, UnreadableLogFails) {
  fs::create_directories(store.log_path);  // a folder where the log should be
  auto events = store.load_events();
  ASSERT_FALSE(events);
  EXPECT_TRUE(events.error().to_string().starts_with("reading " + store.log_path.string() + ": "))
      << events.error().to_string();
  // An unreadable spool is only left out.
  fs::remove(store.log_path);
  fs::create_directories(store.spool_path);
  EXPECT_TRUE(store.load_events());
}

TEST_F(ReviewLoad, OrderByTsThenMicroseconds) {
  log(line(reply("x", 5, "late"), 1) + "\n" +       //
      line(reply("x", 4, "us-9"), 9) + "\n" +       //
      line_no_us(reply("x", 4, "no-us-a")) + "\n" +  //
      line(reply("x", 4, "us-3"), 3) + "\n" +       //
      line_no_us(reply("x", 4, "no-us-b")) + "\n" +  //
      line(reply("x", -1, "before 1970"), 99) + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"reply:before 1970", "reply:no-us-a", "reply:no-us-b", "reply:us-3",
                                              "reply:us-9", "reply:late"}));
}

TEST_F(ReviewLoad, LogBeforeSpoolsAtEqualKeys) {
  log(line_no_us(reply("x", 4, "log")) + "\n");
  write_file(store.spool_path, line_no_us(reply("x", 4, "spool")) + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"reply:log", "reply:spool"}));
}

TEST(ReviewOrder, AddFirstRepair) {
  auto rec = [](Event e, std::uint64_t us) { return LoggedEvent{std::move(e), us}; };
  // Same second, the reply's line written before the add's: the add moves up.
  {
    auto out = order_events({rec(reply("a1", 10, "r"), 1), rec(StatusEvent{"a1", 10, "x", Status::Resolved, {}}, 2),
                             rec(add("a1", 10, "c"), 3)});
    EXPECT_EQ(bodies(out), (std::vector<std::string>{"add:c", "reply:r", "status:resolved"}));
  }
  // An edit written before its add is carried the same way.
  {
    EditEvent edit{"a1", 10, "x", "edited", {}, {}, {}, {}, {}};
    auto out = order_events({rec(edit, 1), rec(add("a1", 10, "c"), 2)});
    EXPECT_EQ(bodies(out), (std::vector<std::string>{"add:c", "edit:edited"}));
  }
  // A reply one second before its add stays where it is.
  {
    auto out = order_events({rec(reply("a1", 9, "r"), 1), rec(add("a1", 10, "c"), 0)});
    EXPECT_EQ(bodies(out), (std::vector<std::string>{"reply:r", "add:c"}));
  }
  // Handoffs are never moved; events of other ids are untouched.
  {
    auto out = order_events({rec(HandoffEvent{"a1", 10, "x", {}, {}}, 1), rec(reply("zz", 10, "other"), 2),
                             rec(add("a1", 10, "c"), 3)});
    EXPECT_EQ(bodies(out), (std::vector<std::string>{"handoff", "reply:other", "add:c"}));
  }
}

TEST(ReviewOrder, RepairUsesTheFirstOfRepeatedAdds) {
  // Two adds share an id. The fold keeps the first, so the repair must move
  // that one up, not the last.
  auto rec = [](Event e, std::uint64_t us) { return LoggedEvent{std::move(e), us}; };
  auto out = order_events({rec(reply("a1", 10, "r"), 1), rec(add("a1", 10, "first"), 2), rec(add("a1", 10, "second"), 3)});
  EXPECT_EQ(bodies(out), (std::vector<std::string>{"add:first", "reply:r", "add:second"}));
}

TEST_F(ReviewLoad, LargeLogKeepsReadingOrder) {
  // Large logs are parsed in parallel; the result must be the same as one pass.
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 6000; ++i) {
    std::string body = "r" + std::to_string(i);
    std::string l = line(reply("x", 7, body), 0) + "\n";
    text += l;
    if (i % 1000 == 17) text += "{\"op\":\"reply\"\n" + l;  // a torn line, then a repeat
    if (i % 777 == 0) {  // not UTF-8
      std::string bad = l;
      bad.insert(bad.find(body), "\xff");
      text += bad;
    }
    expected.push_back("reply:" + body);
  }
  log(text);
  EXPECT_EQ(load(), expected);
}

TEST_F(ReviewLoad, ALogOfSeveralMegabytesFoldsAsItsEvents) {
  // Read in pieces and hashed on several threads: every line must still count
  // once and in its place.
  const std::string pad(1000, 'p');
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "c" + std::to_string(100000 + i);
    // A reply written before its add in the same second belongs after it.
    if (i % 100 == 0) text += line(reply(id, 1000 + i, "early"), 1) + "\n";
    const std::string a = line(add(id, 1000 + i, pad + std::to_string(i)), 2) + "\n";
    text += a;
    if (i % 700 == 3) text += "\n" + a;  // a blank line, and the same line again
    if (i % 250 == 7) text += line(StatusEvent{id, 1000 + i, "x", Status::Resolved, {}}, 3) + "\n";
    if (i % 333 == 5) text += line(EditEvent{id, 1000 + i, "x", "edited", {}, {}, {}, {}, {}}, 4) + "\n";
  }
  ASSERT_GT(text.size(), 5u << 20);
  log(text);
  auto comments = store.comments();
  ASSERT_TRUE(comments) << comments.error().to_string();
  ASSERT_EQ(comments->size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    const Comment& c = (*comments)[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.id, "c" + std::to_string(100000 + i));
    EXPECT_EQ(c.body, i % 333 == 5 ? std::string("edited") : pad + std::to_string(i));
    EXPECT_EQ(c.replies.size(), i % 100 == 0 ? 1u : 0u) << c.id;
    EXPECT_EQ(c.status, i % 250 == 7 ? Status::Resolved : Status::Open) << c.id;
  }
  auto events = store.load_events();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 5050u + 20u + 15u);
  auto ids = store.comment_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 5000u);
}

// The comments of a log are its events folded: adds repeated, follow-ups
// written before their add in the same second or in an earlier one, edits,
// replies to no comment, handoffs, bad and repeated lines; with the adds in
// time order, with a comment added in the past after the others, and with
// the latest comment written first.
TEST_F(ReviewLoad, CommentsAreTheFoldOfTheEvents) {
  EditEvent edit{"a1", 12, "x", "edited", {}, {}, {}, {}, {}};
  edit.range = Moved{4, 5, Anchor{{"four", "five"}, {"three"}, {}}};
  edit.severity = Severity::Major;
  const std::string repeated = line(add("d1", 20, "d"), 1);
  const std::vector<std::string> lines = {
      line(reply("b1", 5, "before its add"), 1),
      line(add("b1", 6, "b"), 1),
      line(add("a1", 10, "a"), 5),
      line(reply("a1", 10, "same second, written first"), 1),
      line(add("a1", 11, "second add"), 1),
      line(edit, 1),
      line(StatusEvent{"b1", 7, "x", Status::Resolved, {}}, 1),
      "{\"op\":\"add\",\"id\":\"bad\"}",
      line(HandoffEvent{"h000001", 13, "x", {}, {}}, 1),
      line(AckEvent{"h000001", 14, "agent", {}, {}}, 1),
      line(reply("zz", 15, "to no comment"), 1),
      repeated,
      "",
      repeated,
      line(reply("d1", 21, "on d"), 1),
  };
  for (const int variant : {0, 1, 2}) {
    const bool past = variant == 1;
    std::string text;
    if (variant == 2) text += line(add("e1", 30, "e, written first but latest"), 1) + "\n";
    for (const auto& l : lines) text += l + "\n";
    if (past) text += line(add("c1", 3, "c, added in the past"), 1) + "\n" + line(reply("c1", 4, "on c"), 1) + "\n";
    log(text);
    std::vector<std::string> adds_read;
    auto comments = store.comments([&](std::span<const Comment* const> adds) {
      for (const Comment* c : adds) adds_read.push_back(c->id + ":" + c->body);
    });
    ASSERT_TRUE(comments) << comments.error().to_string();
    EXPECT_EQ(*comments, store.comments().value());
    // Every add line that reads, repeats and later adds of an id too, before the fold.
    std::sort(adds_read.begin(), adds_read.end());
    std::vector<std::string> want = {"a1:a", "a1:second add", "b1:b", "d1:d", "d1:d"};
    if (variant == 1) want.insert(want.begin() + 3, "c1:c, added in the past");
    if (variant == 2) want.push_back("e1:e, written first but latest");
    EXPECT_EQ(adds_read, want);
    auto events = store.load_events();
    ASSERT_TRUE(events);
    EXPECT_EQ(*comments, fold_comments(std::move(*events))) << variant;
    std::string ids;
    for (const Comment& c : *comments) ids += c.id + " ";
    EXPECT_EQ(ids, std::vector<std::string>({"b1 a1 d1 ", "c1 b1 a1 d1 ", "b1 a1 d1 e1 "})[variant]);
    const Comment& a = comments->at(past ? 2 : 1);
    EXPECT_EQ(a.body, "edited");
    ASSERT_EQ(a.replies.size(), 1u);
    EXPECT_EQ(a.replies[0].body, "same second, written first");
    EXPECT_EQ(a.commented_lines, (std::vector<std::string>{"four", "five"}));
    EXPECT_EQ(comments->at(past ? 1 : 0).status, Status::Resolved);
    EXPECT_TRUE(comments->at(past ? 1 : 0).replies.empty());
    EXPECT_EQ(comments->at(past ? 3 : 2).replies.size(), 1u);
  }
}

// The old-side adds in the form writers produce are told before the rest
// is parsed; every other line only in the usual way, and the comments are
// those of a plain reading.
TEST_F(ReviewLoad, OldSideAddsAreToldBeforeTheParse) {
  auto on_side = [](std::string id, Side side, std::optional<std::string> target) {
    AddEvent a = add(std::move(id), 5, "on " + std::string(name(side)));
    a.side = side;
    a.target = std::move(target);
    return line(a, 1);
  };
  const std::string old_plain = on_side("o1", Side::Old, std::nullopt);
  const std::string old_commit = on_side("o2", Side::Old, "commit:abc");
  const std::string spaced = [&] {
    std::string l = on_side("o3", Side::Old, std::nullopt);
    l.replace(l.find("\"side\":\"old\""), 12, "\"side\" : \"old\"");
    return l;
  }();
  const std::string with_text_after = old_commit + " x";  // holds the member, does not read
  const std::string new_side = on_side("n1", Side::New, std::nullopt);
  const std::string in_body = [&] {
    AddEvent a = add("n2", 6, "says \"side\":\"old\" in its body");
    return line(a, 1);
  }();
  const std::string reply_line = line(reply("o1", 7, "a reply with \"side\":\"old\" in it"), 1);
  log(old_plain + "\n" + new_side + "\n" + spaced + "\n" + with_text_after + "\n" + in_body + "\n" + reply_line +
      "\n" + old_plain + "\n");
  write_file(store.spool_path, old_commit + "\r\n");
  std::vector<std::string> early, all_adds;
  bool parsed_before_early = false;
  auto comments = store.comments(
      [&](std::span<const Comment* const> adds) {
        parsed_before_early = !all_adds.empty();
        for (const Comment* c : adds) early.push_back(c->id + ":" + c->target.value_or("-"));
      },
      [&](std::span<const Comment* const> adds) {
        for (const Comment* c : adds) all_adds.push_back(c->id);
      });
  ASSERT_TRUE(comments) << comments.error().to_string();
  EXPECT_FALSE(parsed_before_early);
  // The repeated line is told again; the spaced one, the new side, a mark
  // inside a body's text and a line that does not read are not told early.
  EXPECT_EQ(early, (std::vector<std::string>{"o1:-", "o1:-", "o2:commit:abc"}));
  std::sort(all_adds.begin(), all_adds.end());
  EXPECT_EQ(all_adds, (std::vector<std::string>{"n1", "n2", "o1", "o1", "o2", "o3"}));
  EXPECT_EQ(*comments, store.comments().value());
  std::string ids;
  for (const Comment& c : *comments) ids += c.id + (c.replies.empty() ? " " : "+ ");
  EXPECT_EQ(ids, "o1+ n1 o3 o2 n2 ");
}

// A reader remembers every line it took: a later text's repeats of them
// are skipped, however many lines came between.
TEST(ReviewLineReader, LinesSeenInAnEarlierTakeAreSkipped) {
  std::string first, second;
  for (int i = 0; i < 40; ++i) first += line(reply("a1", i, "r" + std::to_string(i)), 1) + "\n";
  for (int i = 30; i < 70; ++i) second += line(reply("a1", i, "r" + std::to_string(i)), 1) + "\n";
  LineReader reader;
  reader.read(first);
  EXPECT_EQ(reader.take().size(), 40u);
  reader.read(second);
  reader.read(second);
  const auto later = reader.take();
  ASSERT_EQ(later.size(), 30u);
  EXPECT_EQ(std::get<ReplyEvent>(later.front().event.v).body, "r40");
  EXPECT_EQ(std::get<ReplyEvent>(later.back().event.v).body, "r69");
}

// A text of several megabytes is split in pieces: every line, whatever its
// ending, still counts once and in its place, and the last needs no line feed.
TEST(ReviewLineReader, LargeTextsSplitAsLinesEnd) {
  const std::string pad(3000, 'p');
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 1500; ++i) {
    want.push_back(pad + std::to_string(i));
    text += line(reply("a1", i, want.back()), 1) + (i % 3 == 0 ? "\r\n" : "\n");
    if (i % 7 == 0) text += " \t\r\n\n";
  }
  want.push_back("last");
  text += line(reply("a1", 2000, "last"), 1);
  ASSERT_GT(text.size(), 4u << 20);
  LineReader reader;
  reader.read(text);
  std::vector<std::string> got;
  for (const auto& r : reader.take()) got.push_back(std::get<ReplyEvent>(r.event.v).body);
  EXPECT_EQ(got, want);
}

// Logs of a megabyte and more are read where the file cache holds them;
// what they hold must read as a smaller log's lines do, however they end.
TEST_F(ReviewLoad, ALargeLogReadsAsItsLinesHoweverItEnds) {
  const std::string pad(700, 'p');
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    want.push_back("add:" + pad + std::to_string(i));
    text += line(add("c" + std::to_string(i), 100 + i, want.back().substr(4)), 1) + "\n";
  }
  ASSERT_GT(text.size(), 2u << 20);
  const std::string last = line(add("z", 9000, "last"), 1);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  std::vector<std::string> with_last = want;
  with_last.push_back("add:last");
  const std::string big_body(1536 * 1024, 'b');
  const std::vector<Case> cases{
      {"lines that all end", text, want},
      {"a last line without a line feed", text + last, with_last},
      {"a last line cut short", text + last.substr(0, last.size() / 2), want},
      {"one line without a line feed", line(add("one", 1, big_body), 1), {"add:" + big_body}},
      {"one line with a line feed", line(add("one", 1, big_body), 1) + "\r\n", {"add:" + big_body}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log(c.text);
    EXPECT_EQ(load(), c.want);
    auto comments = store.comments();
    ASSERT_TRUE(comments) << comments.error().to_string();
    std::vector<std::string> got;
    for (const Comment& comment : *comments) got.push_back("add:" + comment.body);
    EXPECT_EQ(got, c.want);
  }
}

// A log cut short by another process while it is read loses no comment
// that it still holds and keeps none that it lost: it is read again, copied.
TEST_F(ReviewLoad, ALogCutShortWhileItIsReadIsReadAgain) {
  std::string text;
  std::size_t half = 0;
  std::vector<std::string> kept;
  for (int i = 0; i < 4000; ++i) {
    if (i == 2000) half = text.size();
    const std::string id = "c" + std::to_string(i);
    text += line(add(id, 100 + i, std::string(600, 'q')), 1) + "\n";
    if (i < 2000) kept.push_back(id);
  }
  // The last line has no line feed: it is read apart from the mapped lines.
  text += line(add("z", 9000, "gone"), 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "comments" : "events");
    log(text);
    std::vector<bool> calls;
    set_files_read_hook([&](bool copied) {
      calls.push_back(copied);
      if (calls.size() == 1) {
        ASSERT_EQ(::truncate(store.log_path.c_str(), static_cast<off_t>(half)), 0);
      }
    });
    std::vector<std::string> got;
    if (round == 0) {
      auto comments = store.comments();
      ASSERT_TRUE(comments) << comments.error().to_string();
      for (const Comment& comment : *comments) got.push_back(comment.id);
    } else {
      auto events = store.load_events();
      ASSERT_TRUE(events) << events.error().to_string();
      for (const Event& e : *events) got.push_back(e.id());
    }
    set_files_read_hook({});
    EXPECT_EQ(got, kept);
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
  }
}

TEST_F(ReviewLoad, SpoolsOfEveryWorktree) {
  repo_.write("a.txt", "a\n");
  repo_.commit_all("one");
  TempDir other;
  fs::path linked = other.path() / "wt";
  repo_.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  write_file(linked / ".vantrel" / "spool" / "main.jsonl", line(reply("x", 2, "from linked"), 1) + "\n");
  write_file(store.spool_path, line(reply("x", 1, "from main"), 1) + "\n");
  write_file(linked / ".vantrel" / "spool" / "side.jsonl", line(reply("x", 1, "other branch"), 1) + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"reply:from main", "reply:from linked"}));
}

}  // namespace

namespace {

// The lines of a text that read_review_file keeps: every line (cut after a
// line feed, a last one without it included) of at most `max` bytes.
std::pair<std::string, std::size_t> kept_lines(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t dropped = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.size() > max) {
      ++dropped;
    } else {
      out += line;
      if (nl != std::string_view::npos) out += '\n';
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {out, dropped};
}

TEST(ReviewFileRead, LongLinesAreLeftOutWhole) {
  TempDir dir;
  const fs::path path = dir.path() / "log.jsonl";
  struct Case {
    std::string text, kept;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc\nabcd\n", "abc\nabcd\n", 0},           // as long as the bound
      {"abc\nabcde\nxy\n", "abc\nxy\n", 1},        // one byte over
      {"abcdefgh\n", "", 1},                       //
      {"ab\nabcdefgh", "ab\n", 1},                 // a last line without a line feed
      {"ab\nabcd", "ab\nabcd", 0},                 //
      {"abcdefgh\nabcdefgh\n\n", "\n", 2},         // an empty line stays
      {"a\r\nabcd\r\n", "a\r\n", 1},               // a carriage return counts as a byte
  };
  for (const Case& c : cases) {
    write_file(path, c.text);
    auto r = read_review_file(path, 4);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, c.kept) << c.text;
    EXPECT_EQ(r->long_lines, c.dropped) << c.text;
  }
  // Lines around the bound, over many windows and reads, against the rule.
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < (std::size_t{40} << 20)) {
    const std::size_t len = std::uniform_int_distribution<std::size_t>(0, 3 << 20)(rng);
    text.append(len, static_cast<char>('a' + text.size() % 26));
    text += '\n';
  }
  text.append(5 << 20, 'z');  // a long last line without a line feed
  write_file(path, text);
  auto r = read_review_file(path, 2 << 20);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto [kept, dropped] = kept_lines(text, 2 << 20);
  EXPECT_GT(dropped, 5u);
  EXPECT_EQ(r->long_lines, dropped);
  EXPECT_TRUE(r->text == kept);
  // A bound above the size of the windows the file is read in: over-long
  // lines then reach across windows, among many short ones.
  text.clear();
  constexpr std::size_t BOUND = std::size_t{20} << 20;
  while (text.size() < (std::size_t{90} << 20)) {
    const bool long_one = std::uniform_int_distribution<int>(0, 30)(rng) == 0;
    const std::size_t len = long_one ? std::uniform_int_distribution<std::size_t>(BOUND - 2, BOUND + (6 << 20))(rng)
                                     : std::uniform_int_distribution<std::size_t>(0, 400)(rng);
    text.append(len, static_cast<char>('a' + text.size() % 26));
    text += '\n';
  }
  text.append(BOUND + 1, 'z');
  write_file(path, text);
  r = read_review_file(path, BOUND);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto [kept_long, dropped_long] = kept_lines(text, BOUND);
  EXPECT_GT(dropped_long, 1u);
  EXPECT_EQ(r->long_lines, dropped_long);
  EXPECT_TRUE(r->text == kept_long);
}

// Waits at most a few seconds for `fn` on a thread of its own; false when it
// hasn't ended by then (the thread is left behind, blocked).
template <class Fn>
bool ends_soon(Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(ReviewLoad, ALogThatIsNotARegularFileIsRefused) {
  fs::create_directories(store.log_path.parent_path());
  struct Case {
    std::function<void(const fs::path&)> make;
    std::string kind, write_error;
  };
  const Case cases[] = {
      {[](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link", "not a regular file"},
      {[](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO", "not a regular file"},
      {[](const fs::path& p) { fs::create_directory(p); }, "a folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    fs::remove(store.log_path);
    c.make(store.log_path);
    std::optional<Result<std::vector<Comment>>> comments;
    ASSERT_TRUE(ends_soon([&, s = store] { comments.emplace(s.comments()); })) << c.kind;
    ASSERT_FALSE(*comments);
    EXPECT_EQ(comments->error().to_string(), fmt::format("reading {}: refused: it is {}, not a regular file",
                                                         store.log_path.string(), c.kind));
    // Appending refuses it too, instead of losing the line in it.
    std::optional<Result<void>> appended;
    ASSERT_TRUE(ends_soon([&, s = store] { appended.emplace(s.append(add("a1", 1))); })) << c.kind;
    ASSERT_FALSE(*appended);
    EXPECT_THAT(appended->error().to_string(), testing::HasSubstr(c.write_error)) << c.kind;
  }
}

// A spool that is not a regular file gives nothing and is said to be
// skipped; the import leaves it alone, and the log still reads. So does a
// spool with a line too long to read, whose other lines read.
TEST_F(ReviewLoad, SpoolsThatCannotBeReadWhole) {
  std::vector<std::string> warnings;
  set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
  log(line(add("a1", 1, "logged"), 10) + "\n");
  fs::create_directories(store.spool_path.parent_path());
  ASSERT_EQ(::mkfifo(store.spool_path.c_str(), 0600), 0);
  std::vector<std::string> loaded;
  ASSERT_TRUE(ends_soon([&] { loaded = load(); }));
  EXPECT_EQ(loaded, (std::vector<std::string>{"add:logged"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], fmt::format("skipped {}: refused: it is a FIFO, not a regular file", store.spool_path.string()));
  std::size_t imported = 1;
  ASSERT_TRUE(ends_soon([&, g = git] { imported = import_spools(g); }));
  EXPECT_EQ(imported, 0u);
  EXPECT_TRUE(fs::is_fifo(store.spool_path));

  fs::remove(store.spool_path);
  warnings.clear();
  write_file(store.spool_path, std::string(MAX_LINE_BYTES + 1, 'x') + "\n" + line(reply("a1", 2, "spooled"), 20) + "\n");
  EXPECT_EQ(load(), (std::vector<std::string>{"add:logged", "reply:spooled"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], fmt::format("skipped a line of {} as broken: longer than 64 MiB", store.spool_path.string()));
  // Nothing of it is lost to an import.
  EXPECT_EQ(import_spools(git), 0u);
  EXPECT_EQ(fs::file_size(store.spool_path), MAX_LINE_BYTES + 2 + line(reply("a1", 2, "spooled"), 20).size() + 1);
  set_warning_sink({});
}

// The ids are read from the files a piece at a time: lines across the
// pieces' bounds, line ends of both kinds, a last line without a line feed,
// a spool that is no regular file and over-long lines count as loading
// counts them, with the same warnings.
TEST_F(ReviewLoad, CommentIdsReadTheFilesAsLoadingDoes) {
  std::vector<std::string> warnings;
  set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    want.push_back(fmt::format("c{:05}", i));
    text += line(add(want.back(), i, std::string(static_cast<std::size_t>(700 + i % 500), 'b')), 1) + (i % 3 ? "\n" : "\r\n");
  }
  want.push_back("last");
  text += line(add("last", 9999), 1);
  ASSERT_GT(text.size(), 3u << 20);
  log(text);
  auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    warnings.clear();
    auto ids = store.comment_ids();
    const std::vector<std::string> id_warnings = warnings;
    warnings.clear();
    auto comments = store.comments();
    ASSERT_TRUE(ids) << ids.error().to_string();
    ASSERT_TRUE(comments) << comments.error().to_string();
    std::vector<std::string> folded;
    for (const Comment& c : *comments) folded.push_back(c.id);
    EXPECT_EQ(*ids, folded);
    EXPECT_EQ(id_warnings, warnings);
  };
  check("the log alone");
  EXPECT_EQ(store.comment_ids().value(), want);

  fs::create_directories(store.spool_path.parent_path());
  ASSERT_EQ(::mkfifo(store.spool_path.c_str(), 0600), 0);
  ASSERT_TRUE(ends_soon([&] { check("a spool that is a FIFO"); }));
  EXPECT_EQ(warnings.size(), 1u);
  fs::remove(store.spool_path);

  const std::string spooled = line(add("s1", 10000), 1);
  write_file(store.spool_path, std::string(MAX_LINE_BYTES + 1, 'x') + "\r\n" + spooled + "\n" + std::string(MAX_LINE_BYTES + 1, 'y'));
  check("over-long lines in a spool");
  EXPECT_EQ(warnings, (std::vector<std::string>{fmt::format("skipped 2 lines of {} as broken: longer than 64 MiB", store.spool_path.string())}));
  EXPECT_EQ(store.comment_ids().value().back(), "s1");
  set_warning_sink({});
}

}  // namespace
