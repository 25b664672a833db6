/*
 * Pins down, with GoogleTest, the exact text of review log lines and waiting markers, and how
 * strictly that text is read back. The write tests build an event, hand it to to_line and compare
 * the result byte for byte, so a changed key order or escape shows up as a failure. The read tests
 * feed texts to from_line, add_id or from_json and check either the decoded value or the refusal.
 * Several tests join both directions, cutting the line feed that to_line appends before reading
 * the line again. The tests share constant text and small builders but no mutable state, so they
 * can run in any order.
 */
#include "review/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace review;

// Builds an add event with its optional fields set, except file_bytes. The byte-exact write test
// and the round-trip test both use it, so a change to a value here must also be made in the
// expected line of AddLineIsByteExact.
AddEvent full_add() {
  AddEvent a;
  a.id = "a1b2c3";
  a.ts = 1700000000;
  a.author = "ann";
  a.kind = CommentKind::Suggestion;
  a.severity = Severity::Major;
  a.file = "src/main.rs";
  a.side = Side::New;
  a.line = 3;
  a.end_line = 4;
  // The quotes in the body make the expected line show escaping inside an ordinary field.
  a.body = "use \"x\"";
  a.suggestion = "let x = 1;";
  a.anchor = {{"l3", "l4"}, {"l1", "l2"}, {"l5"}};
  a.target = "branch";
  a.via = Via{"claude", "s-1"};
  return a;
}

// Compares the whole line, so key order, the absence of spaces and the closing line feed are all
// fixed. The event's own keys come in a set order and "ts_us" closes the object, after "via". The
// AddEvent turns into an Event through the implicit constructor.
TEST(ReviewRecordsWrite, AddLineIsByteExact) {
  EXPECT_EQ(LoggedEvent::to_line(full_add(), 1700000000123456u),
            R"({"op":"add","id":"a1b2c3","ts":1700000000,"author":"ann","kind":"suggestion","severity":"major",)"
            R"("file":"src/main.rs","side":"new","line":3,"end_line":4,"body":"use \"x\"","suggestion":"let x = 1;",)"
            R"("anchor":{"lines":["l3","l4"],"before":["l1","l2"],"after":["l5"]},"target":"branch",)"
            R"("via":{"client":"claude","session":"s-1"},"ts_us":1700000000123456})"
            "\n");
}

// An absent optional leaves its key out instead of writing null. Fields that are not optional are
// written even at their defaults: "kind", "side" and the three anchor arrays appear although
// nothing set them. The negative "ts" shows that the time is signed.
TEST(ReviewRecordsWrite, OptionalFieldsAreLeftOut) {
  AddEvent a;
  a.id = "ab";
  a.ts = -5;
  a.author = "b";
  a.file = "f";
  a.line = 1;
  a.end_line = 1;
  a.body = "x";
  EXPECT_EQ(LoggedEvent::to_line(a, 0),
            R"({"op":"add","id":"ab","ts":-5,"author":"b","kind":"comment","file":"f","side":"new","line":1,)"
            R"("end_line":1,"body":"x","anchor":{"lines":[],"before":[],"after":[]},"ts_us":0})"
            "\n");

  // An edit with a body alone writes no other change key, which matters because a key's presence
  // is what marks a field as changed.
  EditEvent e;
  e.id = "ab";
  e.ts = 7;
  e.author = "c";
  e.body = "new";
  EXPECT_EQ(LoggedEvent::to_line(e, 9), R"({"op":"edit","id":"ab","ts":7,"author":"c","body":"new","ts_us":9})"
                                        "\n");
  e.moved = Moved{2, 3, {{"a"}, {}, {}}};
  // An empty text is a value, not an absence: it must come out as "suggestion":"". Dropping it
  // would turn a suggestion to delete the lines into no change.
  e.suggestion = "";
  e.severity = Severity::Info;
  e.range = Moved{1, 1, {{"b"}, {}, {}}};
  // A Via without a session writes just its client, so the omission of absent fields holds inside
  // nested records too.
  e.via = Via{"cli", std::nullopt};
  EXPECT_EQ(LoggedEvent::to_line(e, 9),
            R"({"op":"edit","id":"ab","ts":7,"author":"c","body":"new",)"
            R"("moved":{"line":2,"end_line":3,"anchor":{"lines":["a"],"before":[],"after":[]}},)"
            R"("suggestion":"","severity":"info",)"
            R"("range":{"line":1,"end_line":1,"anchor":{"lines":["b"],"before":[],"after":[]}},)"
            R"("via":{"client":"cli"},"ts_us":9})"
            "\n");
}

// Covers the reply, status, handoff and ack events in both directions; adds and edits have their
// own tests above. Handoffs and acks appear both with and without their optional fields.
TEST(ReviewRecordsWrite, EveryKindOfEvent) {
  struct Case {
    Event event;
    std::string line;
  };
  // The expected texts carry no line feed, so one string serves twice: with "\n" added it is the
  // output of to_line, and as it stands it is the input of from_line. The ending "ts_us":2 must
  // match the 2 passed in the loop.
  std::vector<Case> cases = {
      {ReplyEvent{"ab", 1, "x", "ok", std::nullopt}, R"({"op":"reply","id":"ab","ts":1,"author":"x","body":"ok","ts_us":2})"},
      {StatusEvent{"ab", 1, "x", Status::Dismissed, Via{"c", std::nullopt}},
       R"({"op":"status","id":"ab","ts":1,"author":"x","status":"dismissed","via":{"client":"c"},"ts_us":2})"},
      {HandoffEvent{"h00ff0", 1, "x", "note", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"},
       R"({"op":"handoff","id":"h00ff0","ts":1,"author":"x","note":"note","tree":"4b825dc642cb6eb9a060e54bf8d69288fbee4904","ts_us":2})"},
      {HandoffEvent{"h1", 1, "x", std::nullopt, std::nullopt}, R"({"op":"handoff","id":"h1","ts":1,"author":"x","ts_us":2})"},
      {AckEvent{"h1", 1, "agent", std::nullopt, std::nullopt}, R"({"op":"ack","id":"h1","ts":1,"author":"agent","ts_us":2})"},
      {AckEvent{"h1", 1, "agent", Via{"c", std::nullopt}, "00c0ffee00c0ffee"},
       R"({"op":"ack","id":"h1","ts":1,"author":"agent","via":{"client":"c"},"claim":"00c0ffee00c0ffee","ts_us":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoggedEvent::to_line(c.event, 2), c.line + "\n");
    auto back = LoggedEvent::from_line(c.line);
    // Stops the test here on a refused line, because the checks below dereference the result.
    ASSERT_TRUE(back) << c.line << ": " << back.error().to_string();
    EXPECT_EQ(back->event, c.event) << c.line;
    EXPECT_EQ(back->ts_us, 2u);
  }
}

TEST(ReviewRecordsWrite, StringEscaping) {
  ReplyEvent r{"i", 0, "a", std::string("t\tq\"b\\s/\x01\x1f\x7f\b\f\n\r\xc3\xa9"), std::nullopt};
  EXPECT_EQ(LoggedEvent::to_line(r, 0),
            "{\"op\":\"reply\",\"id\":\"i\",\"ts\":0,\"author\":\"a\",\"body\":"
            "\"t\\tq\\\"b\\\\s/\\u0001\\u001f\x7f\\b\\f\\n\\r\xc3\xa9\",\"ts_us\":0}\n");
}

// The replacement has to happen while writing, since from_line refuses a raw 0xff byte. The one
// bad byte comes back as the three bytes ef bf bd, which are U+FFFD, with the letters around it
// intact.
TEST(ReviewRecordsWrite, InvalidUtf8StaysReadable) {
  // A stray byte must not make the line unreadable (that would lose the event).
  ReplyEvent r{"i", 0, "a", std::string("x\xffy"), std::nullopt};
  std::string line = LoggedEvent::to_line(r, 0);
  // Removes the line feed, as from_line takes a line without its ending.
  line.pop_back();
  auto back = LoggedEvent::from_line(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(std::get<ReplyEvent>(back->event.v).body, "x\xef\xbf\xbdy");
}

// The shown name and the real bytes travel side by side. Each of the two bad bytes ff and fe has
// its own U+FFFD in `file`, while "file_hex" spells out the whole name, beginning 626164 for "bad"
// and then fffe. Its key stands after the anchor and before "ts_us".
TEST(ReviewRecordsWrite, FileNameBytesGoBesideTheShownName) {
  AddEvent a;
  a.id = "ab";
  a.ts = 1;
  a.author = "b";
  a.file = "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt";
  a.file_bytes = "bad\xff\xfeutf8.txt";
  a.line = 1;
  a.end_line = 1;
  a.body = "x";
  const std::string line = LoggedEvent::to_line(a, 0);
  EXPECT_EQ(line, "{\"op\":\"add\",\"id\":\"ab\",\"ts\":1,\"author\":\"b\",\"kind\":\"comment\","
                  "\"file\":\"bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt\",\"side\":\"new\",\"line\":1,\"end_line\":1,"
                  "\"body\":\"x\",\"anchor\":{\"lines\":[],\"before\":[],\"after\":[]},"
                  "\"file_hex\":\"626164fffe757466382e747874\",\"ts_us\":0}\n");
  // The view leaves off the final line feed without copying; `line` stays alive for the whole
  // test, so the view remains valid.
  auto back = LoggedEvent::from_line(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back) << back.error().to_string();
  // Comparing whole events also proves that file_bytes was decoded from the hex digits, not just
  // that the shown name survived.
  EXPECT_EQ(back->event, Event(a));

  // Digits that are not hexadecimal leave the shown name alone.
  auto odd = LoggedEvent::from_line(
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"end_line":1,"body":"b","anchor":{"lines":["q"]},"file_hex":"6g"})");
  // A bad "file_hex" does not cost the event: "6g" has an even length but a digit outside
  // hexadecimal, and the line is still accepted. This is more lenient than the treatment of a bad
  // "kind" or "side", which refuses the line.
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(std::get<AddEvent>(odd->event.v).file, "f");
  EXPECT_FALSE(std::get<AddEvent>(odd->event.v).file_bytes);
}

// Leaves out what an add may lack: "kind" reads as a comment, "side" as new, and the optional
// fields stay empty. Within the anchor just "lines" is given, and the missing "before" and "after"
// become empty lists. A line without "ts_us" yields no write time rather than zero.
TEST(ReviewRecordsRead, MinimalAddGetsDefaults) {
  auto r = LoggedEvent::from_line(
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"end_line":2,"body":"b","anchor":{"lines":["q"]}})");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& a = std::get<AddEvent>(r->event.v);
  EXPECT_EQ(a.kind, CommentKind::Comment);
  EXPECT_EQ(a.side, Side::New);
  EXPECT_FALSE(a.severity);
  EXPECT_FALSE(a.suggestion);
  EXPECT_FALSE(a.target);
  EXPECT_FALSE(a.via);
  EXPECT_EQ(a.anchor, (Anchor{{"q"}, {}, {}}));
  EXPECT_FALSE(r->ts_us);
}

// Equality of the whole event means a field that is written but not read, or read into the wrong
// place, fails here. The write time is checked apart, because it belongs to LoggedEvent and not to
// the event.
TEST(ReviewRecordsRead, FullAddRoundTrips) {
  std::string line = LoggedEvent::to_line(full_add(), 42);
  line.pop_back();
  auto r = LoggedEvent::from_line(line);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->event, Event(full_add()));
  EXPECT_EQ(r->ts_us, 42u);
}

// The required fields of an add apart from its anchor, without the outer braces, so that add_with
// can complete the object. AcceptedForms repeats these values in `plain`; the two must stay equal.
constexpr const char* ADD_HEAD = R"("op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"end_line":2,"body":"b")";

// Closes the object around ADD_HEAD. An `extra` of "kind":null gives {...,
// "anchor":{"lines":[]},"kind":null}; it must come without a leading comma, which is added here.
// An empty `extra` adds no comma, since a trailing one would make the JSON itself invalid and hide
// the case under test. Passing `anchor` replaces the whole anchor member.
std::string add_with(const std::string& extra, const std::string& anchor = R"("anchor":{"lines":[]})") {
  return std::string("{") + ADD_HEAD + "," + anchor + (extra.empty() ? "" : "," + extra) + "}";
}

// Shows that from_line refuses a line instead of repairing it: missing required fields, repeated
// known keys, names in the wrong case, numbers of the wrong form and text after the object. Null
// is refused for "kind" and "side", although AcceptedForms shows it allowed for optional fields
// such as "severity".
TEST(ReviewRecordsRead, RejectedLines) {
  // Some numbers lie exactly one past their type's range: 4294967296 is 2^32 for a line,
  // 9223372036854775808 is 2^63 for the signed "ts", and 18446744073709551616 is 2^64 for "ts_us".
  // The loop checks only that a line is refused, not why, so a new row should hold a single fault;
  // a second one could mask it.
  const std::vector<std::string> bad = {
      "",
      "   ",
      "[1]",
      "\xef\xbb\xbf{\"op\":\"reply\",\"id\":\"a1\",\"ts\":5,\"author\":\"x\",\"body\":\"b\"}",  // byte order mark
      "\"add\"",
      "{",
      R"({"op":"add","id":"a1","ts":5,"author":"x","line":1,"end_line":2,"body":"b","anchor":{"lines":[]}})",  // no file
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","end_line":2,"body":"b","anchor":{"lines":[]}})",  // no line
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"body":"b","anchor":{"lines":[]}})",  // no end_line
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"end_line":2,"anchor":{"lines":[]}})",  // no body
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":1,"end_line":2,"body":"b"})",  // no anchor
      add_with("", R"("anchor":{"before":[]})"),                                                   // anchor without lines
      add_with("", R"("anchor":{"lines":[1]})"),                                                   // not strings
      add_with("", R"("anchor":{"lines":[],"lines":[]})"),                                         // repeated in a record
      R"({"op":"reply","id":"a1","ts":5,"author":"x"})",
      R"({"op":"status","id":"a1","ts":5,"author":"x"})",
      R"({"op":"reply","ts":5,"author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","ts":5,"body":"b"})",
      R"({"id":"a1","ts":5,"author":"x","body":"b"})",  // no op
      R"({"op":"Add","id":"a1","ts":5,"author":"x","body":"b"})",
      R"({"op":"merge","id":"a1","ts":5,"author":"x","body":"b"})",
      R"({"op":0,"id":"a1","ts":5,"author":"x","body":"b"})",
      R"({"op":"reply","op":"reply","id":"a1","ts":5,"author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","id":"a1","ts":5,"author":"x","body":"b"})",
      add_with(R"("kind":"Comment")"),
      add_with(R"("kind":null)"),
      add_with(R"("side":null)"),
      add_with(R"("side":"left")"),
      add_with(R"("severity":"high")"),
      add_with(R"("via":{"session":"s"})"),
      add_with(R"("via":"claude")"),
      R"({"op":"reply","id":"a1","ts":1.0,"author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","ts":1e3,"author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","ts":"1","author":"x","body":"b"})",
      R"({"op":"reply","id":"a1","ts":9223372036854775808,"author":"x","body":"b"})",
      R"({"op":"reply","id":null,"ts":1,"author":"x","body":"b"})",
      R"({"op":"reply","id":1,"ts":1,"author":"x","body":"b"})",
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":-1,"end_line":2,"body":"b","anchor":{"lines":[]}})",
      R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":4294967296,"end_line":2,"body":"b","anchor":{"lines":[]}})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b","ts_us":-1})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b","ts_us":1.5})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b","ts_us":18446744073709551616})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b","ts_us":null,"ts_us":null})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b","ts_us":1,"ts_us":1})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b"} x)",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b"}{})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b"},)",
      std::string("{\"op\":\"reply\",\"id\":\"a1\",\"ts\":1,\"author\":\"x\",\"body\":\"a\tb\"}"),  // raw tab in a string
      R"({"op":"status","id":"a1","ts":1,"author":"x","status":"closed"})",
      R"({"op":"edit","id":"a1","ts":1,"author":"x","moved":{"line":1,"anchor":{"lines":[]}}})",
      R"({"op":"reply","id":"a1","ts":1,"author":"x","body":"b")",  // cut short
  };
  for (const auto& line : bad) EXPECT_FALSE(LoggedEvent::from_line(line)) << line;
}

// The counterpart of RejectedLines: forms that to_line does not write but from_line must take.
// Null for an optional field reads like a missing key, and the order of keys does not matter.
TEST(ReviewRecordsRead, AcceptedForms) {
  struct Case {
    std::string line;
    Event expected;
    std::optional<std::uint64_t> ts_us;
  };
  // The event that add_with yields when its extras add nothing, with the same values as ADD_HEAD.
  // Kind, side and the empty anchor come from the member defaults.
  AddEvent plain;
  plain.id = "a1";
  plain.ts = 5;
  plain.author = "x";
  plain.file = "f";
  plain.line = 1;
  plain.end_line = 2;
  plain.body = "b";
  AddEvent line0 = plain;
  line0.line = 0;
  // The one expected value for the reply rows, which differ in their text but must decode to the
  // same event.
  ReplyEvent reply{"a1", -5, "x", "b", std::nullopt};
  std::vector<Case> cases = {
      // "op" last reads like "op" first; white space (a carriage return too) around the object.
      {R"( {"id":"a1","ts":-5,"author":"x","body":"b","op":"reply"} )"
       "\r",
       reply, std::nullopt},
      {R"({"op":"reply","id":"a1","ts":-5,"author":"x","body":"b","ts_us":null})", reply, std::nullopt},
      {R"({"op":"reply","id":"a1","ts":-5,"author":"x","body":"b","via":null})", reply, std::nullopt},
      {R"({"op":"reply","id":"a1","ts":-5,"author":"x","body":"b","ts_us":18446744073709551615})", reply,
       18446744073709551615ull},
      // Unknown keys are ignored, also when repeated; a handoff's via too.
      {R"({"op":"reply","id":"a1","ts":-5,"author":"x","body":"b","extra":1,"extra":[{}],"note":null})", reply,
       std::nullopt},
      {add_with(R"("severity":null,"suggestion":null,"target":null,"via":null)"), plain, std::nullopt},
      {R"({"op":"add","id":"a1","ts":5,"author":"x","file":"f","line":0,"end_line":2,"body":"b","anchor":{"lines":[]}})",
       line0, std::nullopt},
      {R"({"op":"handoff","id":"h1","ts":1,"author":"x","via":{"client":"c"},"via":5})",
       HandoffEvent{"h1", 1, "x", std::nullopt, std::nullopt}, std::nullopt},
      {R"({"op":"edit","id":"a1","ts":1,"author":"x","body":null,"severity":null})",
       EditEvent{"a1", 1, "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       std::nullopt},
      {R"({"op":"ack","id":"h1","ts":1,"author":"x","via":{"client":"c","session":null,"other":2}})",
       AckEvent{"h1", 1, "x", Via{"c", std::nullopt}, std::nullopt}, std::nullopt},
      {"{\"op\":\"reply\",\"id\":\"a1\",\"ts\":-5,\"author\":\"x\",\"body\":\"b\",\"\xc3\xa9\":1}", reply, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = LoggedEvent::from_line(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().to_string();
    EXPECT_EQ(r->event, c.expected) << c.line;
    EXPECT_EQ(r->ts_us, c.ts_us) << c.line;
  }
}

// Checks the JSON reading itself, through the body and time of a reply: escapes, UTF-8, whole
// numbers, and the syntax of values under unknown keys. An ignored key still has to hold valid
// JSON, so "x":tru refuses the entire line.
TEST(ReviewRecordsRead, JsonTextsAndNumbersAsTheStandardReadsThem) {
  // Pastes `body` between the quotes as it is, so a raw literal such as R"(\n)" tests a JSON
  // escape, while "\n" puts a real control byte into the text. `ts` is text to allow malformed
  // numbers such as 01, and `extra` must bring its own leading comma.
  auto reply_with = [](const std::string& body, const std::string& ts = "1", const std::string& extra = "") {
    return "{\"op\":\"reply\",\"id\":\"a1\",\"ts\":" + ts + ",\"author\":\"x\",\"body\":\"" + body + "\"" + extra + "}";
  };
  struct Case {
    std::string line;
    std::optional<std::string> body;  // none: the line is refused
    // Equals the default "ts" of reply_with, so that rows about the body need not name it.
    std::int64_t ts = 1;
  };
  // A hundred nested arrays, properly closed, must be skipped under an unknown key. The row with a
  // hundred opening brackets and no closing ones must be refused.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::vector<Case> cases = {
      {reply_with(R"(a\"b\\c\/d\b\f\n\r\t)"), std::string("a\"b\\c/d\b\f\n\r\t")},
      {reply_with(R"(\u00e9\u00E9\u20ac\u001b)"), std::string("\xc3\xa9\xc3\xa9\xe2\x82\xac\x1b")},
      {reply_with(R"(\u0000)"), std::string(1, '\0')},
      {reply_with(R"(\ud83d\ude00)"), std::string("\xf0\x9f\x98\x80")},
      {reply_with("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"), std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f")},
      {reply_with("b", "-0"), std::string("b"), 0},
      {reply_with("b", "-9223372036854775808"), std::string("b"), INT64_MIN},
      {reply_with("b", "1234567890123456789"), std::string("b"), 1234567890123456789},
      {reply_with("b", " 7 "), std::string("b"), 7},
      {reply_with("b", "1", ",\"x\":" + deep), std::string("b")},
      {reply_with("b", "1", ",\"x\":[true,false,null,-3,{\"\":[]}]"), std::string("b")},
      {reply_with(R"(\ud800)"), std::nullopt},
      {reply_with(R"(\udc00x)"), std::nullopt},
      {reply_with(R"(\u12)"), std::nullopt},
      {reply_with(R"(\u12g4)"), std::nullopt},
      {reply_with(R"(\x)"), std::nullopt},
      {reply_with("\xff"), std::nullopt},
      {reply_with("\xc0\xaf"), std::nullopt},
      {reply_with("\xed\xa0\x80"), std::nullopt},
      {reply_with("\xe2\x82"), std::nullopt},
      {reply_with("a\nb"), std::nullopt},
      {reply_with("b", "01"), std::nullopt},
      {reply_with("b", "-01"), std::nullopt},
      {reply_with("b", "-"), std::nullopt},
      {reply_with("b", "+1"), std::nullopt},
      {reply_with("b", "1.5"), std::nullopt},
      {reply_with("b", "1E3"), std::nullopt},
      {reply_with("b", "-9223372036854775809"), std::nullopt},
      {reply_with("b", "1", ",\"x\":tru"), std::nullopt},
      {reply_with("b", "1", ",\"x\":[1,]"), std::nullopt},
      {reply_with("b", "1", ",\"x\":{\"a\"}"), std::nullopt},
      {reply_with("b", "1", ",\"x\":" + std::string(100, '[')), std::nullopt},
      {reply_with("b", "1", ",") , std::nullopt},
      // Long texts, with what must be decoded or refused at places past the first bytes.
      {reply_with(std::string(35, 'a') + "\xc3\xa9" + std::string(20, 'b') + "\xe2\x82\xac"),
       std::string(35, 'a') + "\xc3\xa9" + std::string(20, 'b') + "\xe2\x82\xac"},
      {reply_with(std::string(30, 'a') + R"(\n\u00e9)" + std::string(40, 'b')),
       std::string(30, 'a') + "\n\xc3\xa9" + std::string(40, 'b')},
      {reply_with(std::string(33, 'a') + "\x01" + std::string(40, 'b')), std::nullopt},
      {reply_with(std::string(17, 'a') + "\x1f"), std::nullopt},
      {reply_with(std::string(20, 'a') + "\xe2\x82" + std::string(40, 'b')), std::nullopt},
      {reply_with(std::string(47, 'a') + "\xff" + std::string(3, 'b')), std::nullopt},
      {"{\"op\":\"reply\",\"id\":\"a1\",\"ts\":1,\"author\":\"x\",\"b\\u006fdy\":\"" + std::string(40, 'k') + "\"}",
       std::string(40, 'k')},
  };
  for (const auto& c : cases) {
    auto r = LoggedEvent::from_line(c.line);
    if (!c.body) {
      EXPECT_FALSE(r) << c.line;
      // A refused line has no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(r) << c.line << ": " << r.error().to_string();
    // With get_if and the assertion, a line read as another kind of event is reported with its
    // text; std::get would throw instead.
    const auto* reply = std::get_if<ReplyEvent>(&r->event.v);
    ASSERT_NE(reply, nullptr) << c.line;
    EXPECT_EQ(reply->body, *c.body) << c.line;
    EXPECT_EQ(reply->ts, c.ts) << c.line;
  }
}

// An add's id is taken only from a line that is whole JSON, however deep in
// it a fault lies.
TEST(ReviewRecordsRead, AddIdsOnlyOfWholeLines) {
  // Hides the file's other add_with within this test. It has two places for a fault: inside a
  // string of the anchor, and in the value of the unknown key "x". add_id needs neither for its
  // answer, yet must notice an error in both.
  auto add_with = [](const std::string& anchor_line, const std::string& extra) {
    return R"({"op":"add","id":"q1","ts":1,"author":"x","file":"f","line":1,"end_line":1,"body":"b",)"
           R"("anchor":{"lines":[")" + anchor_line + R"("],"before":[],"after":[]},"x":)" + extra + "}";
  };
  // Pairs of an anchor line and a value for "x". A number such as 1.5 is valid there, because the
  // key is unknown and its type does not matter, while 01 breaks the JSON grammar itself.
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"a", "[]"},
      {R"(\u00e9\n\"q\")", R"([[true,false,null,-3,{"k":[1,"s"]}]])"},
      {R"(\ud83d\ude00)", "{}"},
      {R"(\ud800)", "[]"},
      {R"(\u12g4)", "[]"},
      {R"(\x)", "[]"},
      {"\xff", "[]"},
      {"\xe2\x82", "[]"},
      {"a\nb\tc", "[]"},
      {"a", "[[01]]"},
      {"a", "[[1.5]]"},
      {"a", "[[-]]"},
      {"a", "[[tru]]"},
      {"a", "[[1,]]"},
      {"a", R"([{"a"}])"},
      {"a", R"([{"a":1,}])"},
      {"a", "[[\"open]]"},
      {"a", std::string(40, '[') + std::string(40, ']')},
      {"a", std::string(100, '[') + std::string(100, ']')},
      {"a", std::string(100, '[')},
  };
  for (const auto& [anchor_line, extra] : parts) {
    const std::string line = add_with(anchor_line, extra);
    // The JSON library decides what counts as whole, so the rows carry no expected result. New
    // rows must keep the known fields valid, or from_line could refuse a line that is whole JSON.
    const bool whole = nlohmann::json::accept(line);
    // add_id and from_line must agree on these lines: a line that gives an id here is also one
    // that can be read as an event.
    EXPECT_EQ(LoggedEvent::add_id(line), whole ? std::optional<std::string>("q1") : std::nullopt) << line;
    EXPECT_EQ(LoggedEvent::from_line(line).has_value(), whole) << line;
  }
}

// Null and absent become the same empty optional on reading, so the difference is gone when the
// line is written again. The search covers the whole line and would also find the word in another
// field.
TEST(ReviewRecordsRead, NullSeverityIsWrittenBackWithoutIt) {
  auto r = LoggedEvent::from_line(add_with(R"("severity":null)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(LoggedEvent::to_line(r->event, 1).find("severity"), std::string::npos);
}

// The messages must name the field at fault in backquotes, or the unknown operation as it was
// typed. The tests look for a part of the message, which leaves the rest of the wording free to
// change.
TEST(ReviewRecordsRead, MessagesNameTheFault) {
  auto missing = LoggedEvent::from_line(R"({"op":"reply","id":"a1","ts":1,"author":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("missing field `body`"), std::string::npos) << missing.error().to_string();
  auto dup = LoggedEvent::from_line(R"({"op":"reply","id":"a","id":"a","ts":1,"author":"x","body":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().to_string().find("duplicate field `id`"), std::string::npos) << dup.error().to_string();
  auto name = LoggedEvent::from_line(R"({"op":"Add","id":"a","ts":1,"author":"x","body":"b"})");
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().to_string().find("Add"), std::string::npos);
}

// Unlike to_line, to_json ends at the closing brace, so its result goes straight back into
// from_json with nothing to cut off. An absent "via" is left out; when present it stands between
// "author" and "branch".
TEST(ReviewWaiting, WritesCompactObjectWithoutLineEnd) {
  Waiting w{"agent", std::nullopt, "feature/x", 4242, 1700000000};
  EXPECT_EQ(Waiting::to_json(w), R"({"author":"agent","branch":"feature/x","pid":4242,"since":1700000000})");
  w.via = Via{"claude", "s"};
  EXPECT_EQ(Waiting::to_json(w),
            R"({"author":"agent","via":{"client":"claude","session":"s"},"branch":"feature/x","pid":4242,"since":1700000000})");
  auto back = Waiting::from_json(Waiting::to_json(w));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, w);
}

// Reading a marker allows any key order, unknown keys, a null "via" and line feeds around the
// object. A process id of 0 and a negative time are accepted as they are.
TEST(ReviewWaiting, Reading) {
  auto ok = Waiting::from_json(" \n{\"since\":-1,\"pid\":0,\"branch\":\"b\",\"via\":null,\"author\":\"a\",\"x\":1}\n ");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, (Waiting{"a", std::nullopt, "b", 0, -1}));
  // Among the refusals are a missing "since", "branch" or "author", a repeated key and a second
  // object after the first. The process id must fit 32 unsigned bits, so -1 and 4294967296, which
  // is 2^32, both fail.
  for (const char* bad : {
           R"({"author":"a","branch":"b","pid":-1,"since":1})",
           R"({"author":"a","branch":"b","pid":1})",
           R"({"author":"a","pid":1,"since":1})",
           R"({"branch":"b","pid":1,"since":1})",
           R"({"author":"a","branch":"b","pid":1,"since":1}{})",
           R"({"author":"a","author":"a","branch":"b","pid":1,"since":1})",
           R"({"author":"a","branch":"b","pid":1,"since":1.5})",
           R"({"author":"a","branch":"b","pid":4294967296,"since":1})",
           "",
       })
    EXPECT_FALSE(Waiting::from_json(bad)) << bad;
}

}  // namespace
