#include "review/records.h"

#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace review {

// ---- Enumerations ----

namespace {

constexpr std::array<std::string_view, 3> KIND_NAMES{"comment", "question", "suggestion"};
constexpr std::array<std::string_view, 4> SEVERITY_NAMES{"info", "minor", "major", "critical"};
constexpr std::array<std::string_view, 2> SIDE_NAMES{"new", "old"};
constexpr std::array<std::string_view, 3> STATUS_NAMES{"open", "resolved", "dismissed"};
constexpr std::array<std::string_view, 6> OP_NAMES{"add", "reply", "status", "edit", "handoff", "ack"};

template <class E, std::size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::uint8_t i) {
  return i < N ? names[i] : std::string_view("?");
}

}  // namespace

std::string_view name(CommentKind v) { return name_at(KIND_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Severity v) { return name_at(SEVERITY_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Side v) { return name_at(SIDE_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Status v) { return name_at(STATUS_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(EventOp v) { return name_at(OP_NAMES, static_cast<std::uint8_t>(v)); }

std::optional<CommentKind> parse_comment_kind(std::string_view s) { return parse_name<CommentKind>(KIND_NAMES, s); }
std::optional<Severity> parse_severity(std::string_view s) { return parse_name<Severity>(SEVERITY_NAMES, s); }
std::optional<Side> parse_side(std::string_view s) { return parse_name<Side>(SIDE_NAMES, s); }
std::optional<Status> parse_status(std::string_view s) { return parse_name<Status>(STATUS_NAMES, s); }

// ---- Event accessors ----

const std::string& Event::id() const {
  return std::visit([](const auto& e) -> const std::string& { return e.id; }, v);
}
std::int64_t Event::ts() const {
  return std::visit([](const auto& e) { return e.ts; }, v);
}
const std::string& Event::author() const {
  return std::visit([](const auto& e) -> const std::string& { return e.author; }, v);
}
const Via* Event::via() const {
  return std::visit(
      [](const auto& e) -> const Via* {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, HandoffEvent>) {
          return nullptr;
        } else {
          return e.via ? &*e.via : nullptr;
        }
      },
      v);
}

// ---- Writing ----

namespace {

using ojson = nlohmann::ordered_json;

ojson list_json(const std::vector<std::string>& list) {
  ojson a = ojson::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

ojson anchor_json(const Anchor& a) {
  ojson j = ojson::object();
  j["lines"] = list_json(a.lines);
  j["before"] = list_json(a.before);
  j["after"] = list_json(a.after);
  return j;
}

ojson via_json(const Via& v) {
  ojson j = ojson::object();
  j["client"] = v.client;
  if (v.session) j["session"] = *v.session;
  return j;
}

ojson moved_json(const Moved& m) {
  ojson j = ojson::object();
  j["line"] = m.line;
  j["end_line"] = m.end_line;
  j["anchor"] = anchor_json(m.anchor);
  return j;
}

void put_via(ojson& j, const std::optional<Via>& via) {
  if (via) j["via"] = via_json(*via);
}

// Compact JSON. Texts are meant to be UTF-8; a stray invalid byte is written
// as U+FFFD so that the line stays readable (readers drop lines that are not
// UTF-8, which would lose the whole event).
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

std::string LoggedEvent::to_line(const Event& event, std::uint64_t ts_us) {
  ojson j = ojson::object();
  j["op"] = std::string(name(event.op()));
  j["id"] = event.id();
  j["ts"] = event.ts();
  j["author"] = event.author();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AddEvent>) {
          j["kind"] = std::string(name(e.kind));
          if (e.severity) j["severity"] = std::string(name(*e.severity));
          j["file"] = e.file;
          j["side"] = std::string(name(e.side));
          j["line"] = e.line;
          j["end_line"] = e.end_line;
          j["body"] = e.body;
          if (e.suggestion) j["suggestion"] = *e.suggestion;
          j["anchor"] = anchor_json(e.anchor);
          if (e.target) j["target"] = *e.target;
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, ReplyEvent>) {
          j["body"] = e.body;
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, StatusEvent>) {
          j["status"] = std::string(name(e.status));
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, EditEvent>) {
          if (e.body) j["body"] = *e.body;
          if (e.moved) j["moved"] = moved_json(*e.moved);
          if (e.suggestion) j["suggestion"] = *e.suggestion;
          if (e.severity) j["severity"] = std::string(name(*e.severity));
          if (e.range) j["range"] = moved_json(*e.range);
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, HandoffEvent>) {
          if (e.note) j["note"] = *e.note;
          if (e.tree) j["tree"] = *e.tree;
        } else {
          static_assert(std::is_same_v<T, AckEvent>);
          put_via(j, e.via);
        }
      },
      event.v);
  j["ts_us"] = ts_us;
  std::string line = dump(j);
  line.push_back('\n');
  return line;
}

std::string Waiting::to_json(const Waiting& w) {
  ojson j = ojson::object();
  j["author"] = w.author;
  put_via(j, w.via);
  j["branch"] = w.branch;
  j["pid"] = w.pid;
  j["since"] = w.since;
  return dump(j);
}

// ---- Reading ----

namespace {

// A JSON value as the strict reader sees it: objects keep every entry in
// order, repeated keys included, so that repeats can be judged per key.
struct JVal {
  enum class T : std::uint8_t { Null, Bool, Int, UInt, Float, Str, Arr, Obj };
  T t = T::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string s;  // the string, or a float's text as written
  std::vector<JVal> items;       // array items, or object values
  std::vector<std::string> keys;  // object keys, parallel to items
};

// Builds a JVal through nlohmann's SAX interface (strict: trailing text fails).
class Builder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  JVal root;
  std::string error;

  bool null() { return put(JVal{}); }
  bool boolean(bool v) {
    JVal j;
    j.t = JVal::T::Bool;
    j.b = v;
    return put(std::move(j));
  }
  bool number_integer(std::int64_t v) {
    JVal j;
    j.t = JVal::T::Int;
    j.i = v;
    return put(std::move(j));
  }
  bool number_unsigned(std::uint64_t v) {
    JVal j;
    j.t = JVal::T::UInt;
    j.u = v;
    return put(std::move(j));
  }
  bool number_float(double, const std::string& text) {
    JVal j;
    j.t = JVal::T::Float;
    j.s = text;
    return put(std::move(j));
  }
  bool string(std::string& v) {
    JVal j;
    j.t = JVal::T::Str;
    j.s = std::move(v);
    return put(std::move(j));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) {
    JVal j;
    j.t = JVal::T::Obj;
    return open(std::move(j));
  }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    JVal j;
    j.t = JVal::T::Arr;
    return open(std::move(j));
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  // Places a value in its container (or as the root) and returns where it went.
  JVal* place(JVal v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    JVal* top = stack_.back();
    if (top->t == JVal::T::Obj) top->keys.push_back(std::move(pending_key_));
    top->items.push_back(std::move(v));
    return &top->items.back();
  }
  bool put(JVal v) {
    place(std::move(v));
    return true;
  }
  bool open(JVal v) {
    // Pointers into a parent's items stay valid: a container only grows
    // while it is on top of the stack, and then its children are closed.
    stack_.push_back(place(std::move(v)));
    return true;
  }

  std::vector<JVal*> stack_;
  std::string pending_key_;
};

std::string_view type_name(const JVal& v) {
  switch (v.t) {
    case JVal::T::Null: return "null";
    case JVal::T::Bool: return "a boolean";
    case JVal::T::Int:
    case JVal::T::UInt: return "an integer";
    case JVal::T::Float: return "a floating point number";
    case JVal::T::Str: return "a string";
    case JVal::T::Arr: return "an array";
    case JVal::T::Obj: return "an object";
  }
  return "a value";
}

std::unexpected<Error> wrong_type(std::string_view key, const JVal& v, std::string_view expected) {
  return fail(fmt::format("invalid type for `{}`: {}, expected {}", key, type_name(v), expected));
}

// Parses one whole JSON text, which must be an object.
Result<JVal> parse_object(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(fmt::format("invalid JSON: {}", e.what()));
  }
  if (!ok) return fail(b.error.empty() ? std::string("invalid JSON") : b.error);
  if (b.root.t != JVal::T::Obj) return fail(fmt::format("expected an object, found {}", type_name(b.root)));
  return std::move(b.root);
}

// The entries of an object for a fixed list of keys: one pointer per key (null
// when missing). A repeated key of the list fails; other keys are ignored.
template <std::size_t N>
Result<std::array<const JVal*, N>> pick(const JVal& obj, const std::array<std::string_view, N>& keys,
                                        std::string_view record) {
  std::array<const JVal*, N> out{};
  for (std::size_t e = 0; e < obj.keys.size(); ++e) {
    for (std::size_t k = 0; k < N; ++k) {
      if (obj.keys[e] != keys[k]) continue;
      if (out[k]) return fail(fmt::format("duplicate field `{}` in {}", keys[k], record));
      out[k] = &obj.items[e];
      break;
    }
  }
  return out;
}

std::unexpected<Error> missing(std::string_view key, std::string_view record) {
  return fail(fmt::format("missing field `{}` in {}", key, record));
}

bool absent(const JVal* v) { return !v || v->t == JVal::T::Null; }

Result<std::string> read_text(const JVal& v, std::string_view key) {
  if (v.t != JVal::T::Str) return wrong_type(key, v, "a string");
  return v.s;
}

Result<std::uint32_t> read_u32(const JVal& v, std::string_view key) {
  if (v.t == JVal::T::UInt && v.u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v.u);
  if (v.t == JVal::T::UInt || v.t == JVal::T::Int)
    return fail(fmt::format("invalid value for `{}`: out of range for u32", key));
  return wrong_type(key, v, "u32");
}

Result<std::int64_t> read_i64(const JVal& v, std::string_view key) {
  if (v.t == JVal::T::Int) return v.i;
  if (v.t == JVal::T::UInt) {
    if (v.u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.u);
    return fail(fmt::format("invalid value for `{}`: out of range for i64", key));
  }
  return wrong_type(key, v, "i64");
}

Result<std::vector<std::string>> read_list(const JVal& v, std::string_view key) {
  if (v.t != JVal::T::Arr) return wrong_type(key, v, "a list of strings");
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    if (item.t != JVal::T::Str) return wrong_type(key, item, "a string");
    out.push_back(item.s);
  }
  return out;
}

template <class E, std::size_t N>
Result<E> read_enum(const JVal& v, std::string_view key, const std::array<std::string_view, N>& names) {
  if (v.t != JVal::T::Str) return wrong_type(key, v, "a name");
  if (auto e = parse_name<E>(names, v.s)) return *e;
  std::string expected;
  for (auto n : names) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", n);
  return fail(fmt::format("unknown variant `{}` for `{}`, expected one of {}", v.s, key, expected));
}

// Required value: missing fails as a missing field, null as a wrong type.
template <class F>
auto required(const JVal* v, std::string_view key, std::string_view record, F read)
    -> decltype(read(*v, key)) {
  if (!v) return missing(key, record);
  return read(*v, key);
}

// Optional value: missing and null are absent.
template <class F>
auto opt_field(const JVal* v, std::string_view key, F read)
    -> Result<std::optional<typename decltype(read(*v, key))::value_type>> {
  using T = typename decltype(read(*v, key))::value_type;
  if (absent(v)) return std::optional<T>{};
  auto r = read(*v, key);
  if (!r) return std::unexpected(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

Result<Anchor> read_anchor(const JVal& v, std::string_view key) {
  if (v.t != JVal::T::Obj) return wrong_type(key, v, "struct Anchor");
  static constexpr std::array<std::string_view, 3> KEYS{"lines", "before", "after"};
  auto f = VT_TRY(pick(v, KEYS, "struct Anchor"));
  Anchor a;
  a.lines = VT_TRY(required(f[0], "lines", "struct Anchor", read_list));
  if (f[1]) a.before = VT_TRY(read_list(*f[1], "before"));
  if (f[2]) a.after = VT_TRY(read_list(*f[2], "after"));
  return a;
}

Result<Via> read_via(const JVal& v, std::string_view key) {
  if (v.t != JVal::T::Obj) return wrong_type(key, v, "struct Via");
  static constexpr std::array<std::string_view, 2> KEYS{"client", "session"};
  auto f = VT_TRY(pick(v, KEYS, "struct Via"));
  Via via;
  via.client = VT_TRY(required(f[0], "client", "struct Via", read_text));
  via.session = VT_TRY(opt_field(f[1], "session", read_text));
  return via;
}

Result<Moved> read_moved(const JVal& v, std::string_view key) {
  if (v.t != JVal::T::Obj) return wrong_type(key, v, "struct Moved");
  static constexpr std::array<std::string_view, 3> KEYS{"line", "end_line", "anchor"};
  auto f = VT_TRY(pick(v, KEYS, "struct Moved"));
  Moved m;
  m.line = VT_TRY(required(f[0], "line", "struct Moved", read_u32));
  m.end_line = VT_TRY(required(f[1], "end_line", "struct Moved", read_u32));
  m.anchor = VT_TRY(required(f[2], "anchor", "struct Moved", read_anchor));
  return m;
}

Result<CommentKind> read_kind(const JVal& v, std::string_view key) { return read_enum<CommentKind>(v, key, KIND_NAMES); }
Result<Severity> read_severity(const JVal& v, std::string_view key) { return read_enum<Severity>(v, key, SEVERITY_NAMES); }
Result<Side> read_side(const JVal& v, std::string_view key) { return read_enum<Side>(v, key, SIDE_NAMES); }
Result<Status> read_status_value(const JVal& v, std::string_view key) { return read_enum<Status>(v, key, STATUS_NAMES); }

constexpr std::string_view LOGGED = "struct LoggedEvent";

// The three fields every event begins with; keys 0..2 of each alternative's list.
template <class T, std::size_t N>
Result<void> read_common(T& e, const std::array<const JVal*, N>& f) {
  e.id = VT_TRY(required(f[0], "id", LOGGED, read_text));
  e.ts = VT_TRY(required(f[1], "ts", LOGGED, read_i64));
  e.author = VT_TRY(required(f[2], "author", LOGGED, read_text));
  return {};
}

Result<Event> read_add(const JVal& obj) {
  static constexpr std::array<std::string_view, 14> KEYS{"id",   "ts",   "author",   "kind",       "severity",
                                                         "file", "side", "line",     "end_line",   "body",
                                                         "suggestion", "anchor", "target", "via"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  AddEvent e;
  VT_TRY(read_common(e, f));
  if (f[3]) e.kind = VT_TRY(read_kind(*f[3], "kind"));
  e.severity = VT_TRY(opt_field(f[4], "severity", read_severity));
  e.file = VT_TRY(required(f[5], "file", LOGGED, read_text));
  if (f[6]) e.side = VT_TRY(read_side(*f[6], "side"));
  e.line = VT_TRY(required(f[7], "line", LOGGED, read_u32));
  e.end_line = VT_TRY(required(f[8], "end_line", LOGGED, read_u32));
  e.body = VT_TRY(required(f[9], "body", LOGGED, read_text));
  e.suggestion = VT_TRY(opt_field(f[10], "suggestion", read_text));
  e.anchor = VT_TRY(required(f[11], "anchor", LOGGED, read_anchor));
  e.target = VT_TRY(opt_field(f[12], "target", read_text));
  e.via = VT_TRY(opt_field(f[13], "via", read_via));
  return Event(std::move(e));
}

Result<Event> read_reply(const JVal& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "body", "via"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  ReplyEvent e;
  VT_TRY(read_common(e, f));
  e.body = VT_TRY(required(f[3], "body", LOGGED, read_text));
  e.via = VT_TRY(opt_field(f[4], "via", read_via));
  return Event(std::move(e));
}

Result<Event> read_status(const JVal& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "status", "via"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  StatusEvent e;
  VT_TRY(read_common(e, f));
  e.status = VT_TRY(required(f[3], "status", LOGGED, read_status_value));
  e.via = VT_TRY(opt_field(f[4], "via", read_via));
  return Event(std::move(e));
}

Result<Event> read_edit(const JVal& obj) {
  static constexpr std::array<std::string_view, 9> KEYS{"id",       "ts",       "author", "body", "moved",
                                                        "suggestion", "severity", "range",  "via"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  EditEvent e;
  VT_TRY(read_common(e, f));
  e.body = VT_TRY(opt_field(f[3], "body", read_text));
  e.moved = VT_TRY(opt_field(f[4], "moved", read_moved));
  e.suggestion = VT_TRY(opt_field(f[5], "suggestion", read_text));
  e.severity = VT_TRY(opt_field(f[6], "severity", read_severity));
  e.range = VT_TRY(opt_field(f[7], "range", read_moved));
  e.via = VT_TRY(opt_field(f[8], "via", read_via));
  return Event(std::move(e));
}

Result<Event> read_handoff(const JVal& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "note", "tree"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  HandoffEvent e;
  VT_TRY(read_common(e, f));
  e.note = VT_TRY(opt_field(f[3], "note", read_text));
  e.tree = VT_TRY(opt_field(f[4], "tree", read_text));
  return Event(std::move(e));
}

Result<Event> read_ack(const JVal& obj) {
  static constexpr std::array<std::string_view, 4> KEYS{"id", "ts", "author", "via"};
  auto f = VT_TRY(pick(obj, KEYS, LOGGED));
  AckEvent e;
  VT_TRY(read_common(e, f));
  e.via = VT_TRY(opt_field(f[3], "via", read_via));
  return Event(std::move(e));
}

}  // namespace

Result<LoggedEvent> LoggedEvent::from_line(std::string_view text) {
  JVal obj = VT_TRY(parse_object(text));
  LoggedEvent out;
  bool seen_ts_us = false;
  const JVal* op = nullptr;
  for (std::size_t e = 0; e < obj.keys.size(); ++e) {
    const std::string& key = obj.keys[e];
    const JVal& val = obj.items[e];
    if (key == "ts_us") {
      if (seen_ts_us) return fail(fmt::format("duplicate field `ts_us` in {}", LOGGED));
      seen_ts_us = true;
      if (val.t == JVal::T::Null) continue;
      if (val.t != JVal::T::UInt) return wrong_type("ts_us", val, "u64");
      out.ts_us = val.u;
    } else if (key == "op") {
      if (op) return fail(fmt::format("duplicate field `op` in {}", LOGGED));
      op = &val;
    }
  }
  if (!op) return missing("op", LOGGED);
  auto kind = VT_TRY(read_enum<EventOp>(*op, "op", OP_NAMES));
  switch (kind) {
    case EventOp::Add: out.event = VT_TRY(read_add(obj)); break;
    case EventOp::Reply: out.event = VT_TRY(read_reply(obj)); break;
    case EventOp::Status: out.event = VT_TRY(read_status(obj)); break;
    case EventOp::Edit: out.event = VT_TRY(read_edit(obj)); break;
    case EventOp::Handoff: out.event = VT_TRY(read_handoff(obj)); break;
    case EventOp::Ack: out.event = VT_TRY(read_ack(obj)); break;
  }
  return out;
}

Result<Waiting> Waiting::from_json(std::string_view bytes) {
  JVal obj = VT_TRY(parse_object(bytes));
  static constexpr std::array<std::string_view, 5> KEYS{"author", "via", "branch", "pid", "since"};
  constexpr std::string_view REC = "struct Waiting";
  auto f = VT_TRY(pick(obj, KEYS, REC));
  Waiting w;
  w.author = VT_TRY(required(f[0], "author", REC, read_text));
  w.via = VT_TRY(opt_field(f[1], "via", read_via));
  w.branch = VT_TRY(required(f[2], "branch", REC, read_text));
  w.pid = VT_TRY(required(f[3], "pid", REC, read_u32));
  w.since = VT_TRY(required(f[4], "since", REC, read_i64));
  return w;
}

}  // namespace review
