// The platform's input method and a text field's entity: the platform reads
// the focused field back whenever it is told of a change, and focus changes
// come from inside updates of that field (its press handler), so nothing the
// window tells the platform, and nothing the platform asks, may read a field
// while it is being updated.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QObject>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

#include "framework/div.h"
#include "framework/window.h"

namespace fw {
namespace {

// A field's state as an entity.
struct Field {
  std::string value;
  FocusHandle focus = FocusHandle::create();
};

struct FieldView {
  Entity<Field> field;
  std::shared_ptr<InputHandler> input;
  AnyElement render(Window& w, Context<FieldView>& cx) {
    const Field& f = cx.read(field);
    w.handle_input(f.focus, input);
    return div().size_full().child(div().size_px(100).track_focus(f.focus)).into_element();
  }
};

// The input side of the field: reads the entity, as a real field does. While
// `updating` is set the entity is being updated, so a call then would read
// it while it is leased out: it is counted instead.
struct FieldInput : InputHandler {
  Entity<Field> field;
  bool updating = false;
  int calls_while_updating = 0;
  int reads = 0;
  const Field* read(App& app) {
    if (updating) {
      ++calls_while_updating;
      return nullptr;
    }
    ++reads;
    return &app.read(field);
  }
  std::size_t size(App& app) {
    const Field* f = read(app);
    return f ? f->value.size() : 0;
  }
  std::optional<std::pair<std::string, Range>> text_for_range(Range, Window&, App& app) override {
    const Field* f = read(app);
    if (!f) return std::nullopt;
    return std::pair{f->value, Range{0, f->value.size()}};
  }
  std::optional<Selection> selected_text_range(Window&, App& app) override {
    std::size_t n = size(app);
    return Selection{{n, n}, false};
  }
  std::optional<Range> marked_text_range(Window&, App&) override { return std::nullopt; }
  void unmark_text(Window&, App&) override {}
  void replace_text_in_range(std::optional<Range>, std::string_view, Window&, App&) override {}
  void replace_and_mark_text_in_range(std::optional<Range>, std::string_view, std::optional<Range>, Window&,
                                      App&) override {}
  std::optional<Bounds> bounds_for_range(Range, Window&, App& app) override {
    float x = float(size(app)) * 7;
    return Bounds{{x, 4}, {2, 16}};
  }
  std::optional<std::size_t> character_index_for_point(Point, Window&, App&) override { return 0; }
};

bool wait_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A shown window holding the keyboard focus, whose root shows one field.
struct FocusedWindow {
  App app;
  Entity<Field> field;
  std::shared_ptr<FieldInput> input = std::make_shared<FieldInput>();
  Entity<FieldView> view;
  std::unique_ptr<Window> window;
  // The times the platform was told that the input's state changed, and
  // those while the field was being updated.
  int told = 0, told_while_updating = 0;
  QMetaObject::Connection told_connection;

  FocusedWindow() {
    field = app.insert_entity(Field{"abc"});
    input->field = field;
    view = app.insert_entity(FieldView{field, input});
    WindowOptions o;
    o.size = {300, 200};
    o.show = true;
    o.scale_factor = 1;
    auto v = view;
    window = std::make_unique<Window>(app, o, [v](Window&, App&) { return make_view(v); });
    window->qwindow()->requestActivate();
    told_connection = QObject::connect(QGuiApplication::inputMethod(), &QInputMethod::cursorRectangleChanged, [this] {
      ++told;
      if (input->updating) ++told_while_updating;
    });
  }
  ~FocusedWindow() { QObject::disconnect(told_connection); }
  bool has_keyboard_focus() { return wait_until([&] { return QGuiApplication::focusWindow() == window->qwindow(); }); }
  bool drawn() { return wait_until([&] { return window->frame_count() > 0 && !window->frame_requested(); }); }
  // f inside an update of the field, as its press handler runs.
  void in_update_of_field(const std::function<void(Field&)>& f) {
    field.update(app, [&](Field& fl, Context<Field>&) {
      input->updating = true;
      f(fl);
      input->updating = false;
    });
  }
  QVariant query(Qt::InputMethodQuery what) {
    QInputMethodQueryEvent q(what);
    QCoreApplication::sendEvent(window->qwindow(), &q);
    return q.value(what);
  }
};

// Focusing (and blurring) the field from inside its own update: the platform
// hears of it only once the update is over, and then reads the field's new
// state.
TEST(WindowInputMethod, AFocusChangeFromInsideAnUpdateOfTheFieldIsToldAfterTheUpdate) {
  FocusedWindow h;
  ASSERT_TRUE(h.has_keyboard_focus());
  ASSERT_TRUE(h.drawn());
  const FocusHandle focus = h.field.read(h.app).focus;
  struct Case {
    const char* what;
    std::function<void(Window&)> change;
    bool enabled_after;
  };
  const Case cases[] = {
      {"focus", [&](Window& w) { w.focus(focus); }, true},
      {"blur", [](Window& w) { w.blur(); }, false},
      {"focus again", [&](Window& w) { w.focus(focus); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int told_before = h.told;
    h.in_update_of_field([&](Field& f) {
      f.value += "d";
      c.change(*h.window);
    });
    EXPECT_EQ(h.input->calls_while_updating, 0) << "the field was read while it was being updated";
    EXPECT_EQ(h.told_while_updating, 0) << "the platform was told while the field was being updated";
    EXPECT_TRUE(wait_until([&] { return h.told > told_before; })) << "the platform was never told";
    EXPECT_EQ(h.query(Qt::ImEnabled).toBool(), c.enabled_after);
  }
  // The platform's reading after the last change is the field's state then.
  EXPECT_EQ(h.query(Qt::ImSurroundingText).toString().toStdString(), "abcddd");
  EXPECT_EQ(h.query(Qt::ImCursorPosition).toInt(), 6);
}

// A query that reaches the window while the field is being updated (the
// platform may ask at any time) is answered from what the window knows
// without reading the field: the last answers, which the platform is told to
// read again once the update is over.
TEST(WindowInputMethod, AQueryFromInsideAnUpdateIsAnsweredWithoutReadingTheField) {
  FocusedWindow h;
  ASSERT_TRUE(h.has_keyboard_focus());
  ASSERT_TRUE(h.drawn());
  h.window->focus(h.field.read(h.app).focus);
  ASSERT_TRUE(h.drawn());
  ASSERT_EQ(h.query(Qt::ImCursorPosition).toInt(), 3);
  ASSERT_EQ(h.query(Qt::ImCursorRectangle).toRectF(), QRectF(21, 4, 2, 16));
  const int told_before = h.told;
  QVariant enabled, cursor, text, rect;
  h.in_update_of_field([&](Field& f) {
    f.value = "abcdef";
    enabled = h.query(Qt::ImEnabled);
    cursor = h.query(Qt::ImCursorPosition);
    text = h.query(Qt::ImSurroundingText);
    rect = h.query(Qt::ImCursorRectangle);
  });
  EXPECT_EQ(h.input->calls_while_updating, 0) << "the field was read while it was being updated";
  EXPECT_TRUE(enabled.toBool());
  EXPECT_EQ(cursor.toInt(), 3);
  EXPECT_EQ(text.toString().toStdString(), "abc");
  EXPECT_EQ(rect.toRectF(), QRectF(21, 4, 2, 16));
  // Told again after the update, the platform reads the new state.
  EXPECT_TRUE(wait_until([&] { return h.told > told_before; })) << "the platform was not told to read again";
  EXPECT_EQ(h.query(Qt::ImCursorPosition).toInt(), 6);
  EXPECT_EQ(h.query(Qt::ImSurroundingText).toString().toStdString(), "abcdef");
}

}  // namespace
}  // namespace fw
