/*
 * Runs a window from end to end: Qt events enter through a bridge window, become the framework's
 * own events and go to the listeners that the last frame recorded. Drawing a frame rebuilds those
 * records in a fixed order: layout, prepaint, hover, paint, then the work that waited for the
 * frame. Hitboxes, listeners, the dispatch tree and the input handlers live for one frame, while
 * focus, click count, tooltip, drag and menu highlights outlive it. Changes lead to refresh(),
 * which asks for one later paint instead of drawing at once. Windows are looked up by id in a
 * registry, so a handle kept by a timer or a posted closure finds nothing once its window is gone.
 */
#include "framework/window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRasterWindow>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "framework/fill.h"
#include "framework/overlay.h"
#include "framework/svg.h"
#include "framework/text.h"

namespace fw {

QColor to_qcolor(Hsla c);  // text.cpp

// --- ids -----------------------------------------------------------------------

GlobalElementId combine_element_id(GlobalElementId parent, const ElementId& id) {
  // An xor-and-multiply hash in the style of FNV-1a, seeded with the parent's id, so the same name
  // under two parents gives two ids. The order of the bytes matters, and the extra 0xff step
  // closes the name before an index is mixed in.
  std::uint64_t h = parent ^ 0xcbf29ce484222325ull;
  for (char c : id.name) h = (h ^ std::uint8_t(c)) * 0x100000001b3ull;
  h = (h ^ 0xff) * 0x100000001b3ull;
  // Skipped when there is no index, so an element named with index 0 still gets another id than
  // one with the name alone.
  if (id.index) h = (h ^ (*id.index + 0x9E3779B97F4A7C15ull)) * 0x100000001b3ull;
  // 0 is kept for "no id": the id stack starts with it and a tooltip owner of 0 means that there
  // is none. A hash that comes out as 0 becomes 1.
  return h ? h : 1;
}

// --- focus ----------------------------------------------------------------------

FocusHandle FocusHandle::create() {
  // Ids start at 1 because a focused id of 0 means that nothing has the focus. The counter is a
  // plain static without a lock, so handles have to be made on one thread.
  static FocusId next = 1;
  FocusHandle h;
  // Copies of the handle point to this one id object, so they all name the same focus.
  h.id_ = std::make_shared<const FocusId>(next++);
  return h;
}
void FocusHandle::focus(Window& window) const { window.focus(*this); }
// A handle that holds no id is reported as not focused, also while the window has no focus at all.
bool FocusHandle::is_focused(const Window& window) const { return id_ && window.focused() == id(); }
// Answered from the dispatch tree of the last frame: an element focused but not drawn yet is not
// found inside its ancestors.
bool FocusHandle::contains_focused(const Window& window) const {
  return id_ && window.focus_contains(id(), window.focused());
}

// --- paths ----------------------------------------------------------------------

Path& Path::move_to(Point p) {
  ops_.push_back({Op::Move, p, {}, {}});
  return *this;
}
Path& Path::line_to(Point p) {
  ops_.push_back({Op::Line, p, {}, {}});
  return *this;
}
Path& Path::curve_to(Point to, Point c1, Point c2) {
  ops_.push_back({Op::Curve, to, c1, c2});
  return *this;
}
Path& Path::close() {
  ops_.push_back({Op::Close, {}, {}, {}});
  return *this;
}

// --- the registry of windows ----------------------------------------------------

namespace {
// The next frame is to be drawn promptly (draw_next_frame_promptly).
bool prompt_frame = false;

// Holds plain pointers: the Window constructor enters itself and the destructor takes itself out.
// The map is ordered by id and ids only grow, so a walk goes from the oldest window to the newest
// and rbegin() is the newest one still there.
std::map<std::uint64_t, Window*>& registry() {
  static std::map<std::uint64_t, Window*> r;
  return r;
}
std::uint64_t next_window_id = 1;
// Owns the windows made by open_window(). A Window constructed in another way is in the registry
// but not here, and Window::close() then finds nothing to remove.
std::vector<std::unique_ptr<Window>>& owned_windows() {
  static std::vector<std::unique_ptr<Window>> w;
  return w;
}
std::uint64_t now_ms() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
QPointF qp(Point p) { return {p.x, p.y}; }
QRectF qr(Bounds b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }

// The qualified name picks the outer function that takes the raw flag bits; the bare name would
// find this function first.
Modifiers modifiers_from_qt(Qt::KeyboardModifiers m) { return fw::modifiers_from_qt(unsigned(m.toInt())); }
// Back and forward both become Navigate, so the direction is not kept. For other buttons the
// result is empty, and the press and release handlers then drop the event.
std::optional<MouseButton> button_from_qt(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return MouseButton::Left;
    case Qt::RightButton: return MouseButton::Right;
    case Qt::MiddleButton: return MouseButton::Middle;
    case Qt::BackButton:
    case Qt::ForwardButton: return MouseButton::Navigate;
    default: return std::nullopt;
  }
}
}  // namespace

// Runs f while the window exists and returns false once it is gone. Code that runs later, such as
// a timer, keeps a handle and goes through here instead of keeping a Window pointer.
bool WindowHandle::update(const std::function<void(Window&)>& f) const {
  Window* w = get();
  if (!w) return false;
  f(*w);
  return true;
}
Window* WindowHandle::get() const {
  auto it = registry().find(id_);
  return it == registry().end() ? nullptr : it->second;
}

// A list of handles made on the spot, so the caller may open or close windows while walking it
// without disturbing the registry's iteration.
std::vector<WindowHandle> windows() {
  std::vector<WindowHandle> out;
  for (auto& [id, w] : registry()) out.push_back(WindowHandle(id));
  return out;
}

int qt_cursor_shape(CursorStyle s) {
  switch (s) {
    case CursorStyle::Arrow: return Qt::ArrowCursor;
    case CursorStyle::IBeam: return Qt::IBeamCursor;
    case CursorStyle::PointingHand: return Qt::PointingHandCursor;
    case CursorStyle::Crosshair: return Qt::CrossCursor;
    case CursorStyle::ClosedHand: return Qt::ClosedHandCursor;
    case CursorStyle::OpenHand: return Qt::OpenHandCursor;
    case CursorStyle::ResizeLeftRight: return Qt::SizeHorCursor;
    case CursorStyle::ResizeUpDown: return Qt::SizeVerCursor;
    case CursorStyle::ResizeColumn: return Qt::SplitHCursor;
    case CursorStyle::ResizeRow: return Qt::SplitVCursor;
    case CursorStyle::OperationNotAllowed: return Qt::ForbiddenCursor;
    case CursorStyle::DragCopy: return Qt::DragCopyCursor;
  }
  // The switch has no default, so a compiler can warn when a style is added without a case; this
  // line serves values that no case names.
  return Qt::ArrowCursor;
}

// --- the Qt window -----------------------------------------------------------

class QtWindowBridge : public QRasterWindow {
 public:
  explicit QtWindowBridge(fw::Window& w) : w_(w) {}
  fw::Window& w_;
  // Set once a Close event has been let through. A further Close event then neither asks the guard
  // again nor posts a second removal.
  bool closing = false;
  // The last mouse event was a button press.
  bool after_press = false;
  // A primary press in a drag area that has not moved yet: the window
  // system's move starts once the pointer moves past the drag distance, so
  // that a second press (a double click) still reaches the window.
  std::optional<QPointF> move_from;

 protected:
  // The painter lives for this one call, and draw() keeps a pointer to it only until its paint
  // phase is over.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    w_.draw(p);
  }
  void resizeEvent(QResizeEvent* e) override {
    w_.size_ = {float(width()), float(height())};
    // A scale forced by the window's options stays as it is when the window changes size or
    // screen.
    if (!w_.forced_scale_) w_.scale_ = float(devicePixelRatio());
    QRasterWindow::resizeEvent(e);
    w_.refresh();
  }
  void mousePressEvent(QMouseEvent* e) override {
    after_press = true;
    press(e);
  }
  // Qt follows the second press of a double click with a double-click event
  // of its own. The window counts clicks itself, so that event is a press
  // only when no press came right before it (some platforms send it in place
  // of the second press).
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    // With press, release, press, double-click, the second press has set the flag again, so the
    // double-click event is dropped. With press, release, double-click, the release has cleared
    // it, and the event counts as the second press.
    if (std::exchange(after_press, false)) return;
    press(e);
  }
  void press(QMouseEvent* e) {
    auto b = button_from_qt(e->button());
    if (!b) return;
    Point p{float(e->position().x()), float(e->position().y())};
    w_.modifiers_ = modifiers_from_qt(e->modifiers());
    // Caption areas and resize borders go to the window system.
    if (*b == MouseButton::Left) {
      // Only the primary button starts a resize, and such a press ends here: no listener sees it
      // and the click count does not change.
      if (Qt::Edges edges = resize_edges(p)) {
        startSystemResize(edges);
        return;
      }
    }
    // handle_mouse_down() overwrites the click count given here. The timestamp goes along because
    // clicks are counted by the time of the event.
    MouseDownEvent down{*b, p, w_.modifiers_, 1, false, std::uint64_t(e->timestamp())};
    w_.handle_mouse_down(down);
    move_from.reset();
    // Asked after handle_mouse_down(), which has counted this press by now. A count of 2 toggles
    // the maximised state; a count of 1 or 3 only arms a move.
    if (*b == MouseButton::Left && w_.control_area_at(p) == WindowControlArea::Drag) {
      if (w_.click_.count == 2) w_.toggle_maximized();
      else move_from = e->position();
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    after_press = false;
    move_from.reset();
    auto b = button_from_qt(e->button());
    if (!b) return;
    w_.modifiers_ = modifiers_from_qt(e->modifiers());
    Point p{float(e->position().x()), float(e->position().y())};
    w_.handle_mouse_up(MouseUpEvent{*b, p, w_.modifiers_, w_.click_.count});
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    after_press = false;
    if (move_from) {
      // A move without the button held means that its release went elsewhere, so the armed window
      // move is dropped instead of starting with no button down.
      if (!(e->buttons() & Qt::LeftButton)) {
        move_from.reset();
      } else if ((e->position() - *move_from).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
        // Cleared before the window system takes over, so that a later move event cannot start a
        // second move. This event is not passed to the elements.
        move_from.reset();
        startSystemMove();
        return;
      }
    }
    w_.modifiers_ = modifiers_from_qt(e->modifiers());
    Point p{float(e->position().x()), float(e->position().y())};
    // One button is reported even when several are held, the left before the right before the
    // middle.
    std::optional<MouseButton> pressed;
    if (e->buttons() & Qt::LeftButton) pressed = MouseButton::Left;
    else if (e->buttons() & Qt::RightButton) pressed = MouseButton::Right;
    else if (e->buttons() & Qt::MiddleButton) pressed = MouseButton::Middle;
    w_.handle_mouse_move(MouseMoveEvent{p, pressed, w_.modifiers_});
    // Has to follow handle_mouse_move(), whose apply_cursor() sets the elements' cursor; in the
    // other order the border cursor would be overwritten at once.
    update_border_cursor(p);
  }
  void wheelEvent(QWheelEvent* e) override {
    Point p{float(e->position().x()), float(e->position().y())};
    ScrollDelta d;
    // Pixel deltas are used where the platform gives them. Otherwise the wheel angle is turned
    // into lines: a fine wheel that reports 60 scrolls 60 / 40 = 1.5 lines.
    if (!e->pixelDelta().isNull()) {
      d = ScrollDelta::px({float(e->pixelDelta().x()), float(e->pixelDelta().y())});
    } else {
      // One notch (120) is three lines.
      d = ScrollDelta::in_lines({float(e->angleDelta().x()) / 40.0f, float(e->angleDelta().y()) / 40.0f});
    }
    w_.handle_scroll_wheel(ScrollWheelEvent{p, d, modifiers_from_qt(e->modifiers())});
  }
  // The modifiers after a key event: a modifier key's own press or release
  // counts even where the event's flags still show the state before it.
  static Modifiers modifiers_after(QKeyEvent* e) {
    Modifiers m = modifiers_from_qt(e->modifiers());
    bool down = e->type() == QEvent::KeyPress;
    switch (e->key()) {
      case Qt::Key_Alt: m.alt = down; break;
      case Qt::Key_Control: m.control = down; break;
      case Qt::Key_Shift: m.shift = down; break;
      case Qt::Key_Meta:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R: m.platform = down; break;
      default: break;
    }
    return m;
  }
  void keyReleaseEvent(QKeyEvent* e) override { w_.handle_modifiers_changed(modifiers_after(e)); }
  void keyPressEvent(QKeyEvent* e) override {
    auto ks = keystroke_from_qt(e->key(), unsigned(e->modifiers().toInt()), e->text().toStdString());
    // Observers hear of changed modifiers before the key itself is handled. This comes before the
    // test of ks, so a key event that gives no keystroke still updates the modifiers.
    w_.handle_modifiers_changed(modifiers_after(e));
    if (!ks) return;
    w_.handle_key_down(KeyDownEvent{*ks, e->isAutoRepeat()});
  }
  void focusInEvent(QFocusEvent*) override { w_.handle_active_changed(true); }
  void focusOutEvent(QFocusEvent*) override { w_.handle_active_changed(false); }
  void exposeEvent(QExposeEvent* e) override { QRasterWindow::exposeEvent(e); }
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::InputMethodQuery:
        input_method_query(static_cast<QInputMethodQueryEvent*>(e));
        return true;
      case QEvent::InputMethod:
        input_method(static_cast<QInputMethodEvent*>(e));
        return true;
      case QEvent::Close:
        // Closed by the window system: drop the window after this event,
        // unless its guard keeps it.
        if (!closing) {
          // Ignoring the event is what tells Qt to keep the window open; returning true only says
          // that the event was handled.
          if (!w_.close_allowed()) {
            e->ignore();
            return true;
          }
          closing = true;
          w_.close();
        }
        break;
      case QEvent::Leave:
        w_.handle_mouse_exited();
        break;
      case QEvent::WindowStateChange:
        w_.refresh();
        break;
      default:
        break;
    }
    return QRasterWindow::event(e);
  }

  // The edges whose resize border (5 px inside a frameless, unmaximised
  // window) holds the point.
  Qt::Edges resize_edges(Point p) const {
    Qt::Edges edges;
    if (!w_.frameless_ || w_.is_maximized()) return edges;
    // In a window of 800 x 600 the point (797, 3) gives the right edge (797 >= 795) and the top
    // edge (3 < 5), so both are set and the corner is dragged.
    const float k = 5;
    if (p.x < k) edges |= Qt::LeftEdge;
    if (p.x >= w_.size_.width - k) edges |= Qt::RightEdge;
    if (p.y < k) edges |= Qt::TopEdge;
    if (p.y >= w_.size_.height - k) edges |= Qt::BottomEdge;
    return edges;
  }

  void update_border_cursor(Point p) {
    Qt::Edges e = resize_edges(p);
    bool l = e.testFlag(Qt::LeftEdge), r = e.testFlag(Qt::RightEdge), t = e.testFlag(Qt::TopEdge),
         b = e.testFlag(Qt::BottomEdge);
    // Opposite corners share a diagonal cursor. Away from the borders no branch is taken, and the
    // cursor that apply_cursor() chose stays.
    if ((l && t) || (r && b)) setCursor(Qt::SizeFDiagCursor);
    else if ((r && t) || (l && b)) setCursor(Qt::SizeBDiagCursor);
    else if (l || r) setCursor(Qt::SizeHorCursor);
    else if (t || b) setCursor(Qt::SizeVerCursor);
  }

  // What the platform was last told about the focused input, kept for the
  // queries that come while the input cannot be read.
  struct InputAnswers {
    // The focus the answers belong to. They are reused only while the same focus is still set, so
    // one input's text is not given out for another.
    FocusId focus = 0;
    bool enabled = false;
    bool read = false;  // the values below were read from the input
    QString text;
    // The cursor comes first, then the anchor, so the first is the smaller one when the selection
    // is reversed.
    std::optional<std::pair<qlonglong, qlonglong>> cursor_anchor;
    QString selection;
    std::optional<QRectF> cursor_rect;
  };
  InputAnswers answers;

  void input_method_query(QInputMethodQueryEvent* q) {
    InputHandler* h = w_.focused_input_handler();
    App& app = w_.app_;
    if (app.is_updating() || w_.drawing_) {
      // The input may be the entity being updated (a query can come from
      // inside its own update), and a frame being drawn has not registered
      // every input yet: the last answers stand for the focused input, and
      // the platform is told to ask again once the input can be read.
      const bool known = answers.focus == w_.focused_;
      // For a focus that has not been asked about before, an empty set is used. Its read flag is
      // false, so give() answers nothing beyond the enabled state.
      InputAnswers now = known ? answers : InputAnswers{};
      // During a frame h may be null merely because the input has not registered again yet, so the
      // last answer counts. Outside a frame the handlers are complete and h itself tells.
      now.enabled = w_.drawing_ ? known && answers.enabled : h != nullptr;
      give(q, now);
      w_.input_method_changed();
      return;
    }
    InputAnswers a;
    a.focus = w_.focused_;
    a.enabled = h != nullptr;
    if (h) {
      a.read = true;
      auto sel = h->selected_text_range(w_, app);
      // The end lies far beyond the length of real text, so this asks for the whole of it.
      auto all = h->text_for_range({0, std::size_t(1) << 40}, w_, app);
      a.text = all ? QString::fromUtf8(all->first.data(), qsizetype(all->first.size())) : QString();
      if (sel) {
        // The range keeps its ends in rising order and the flag tells where the cursor is: 3 to 7
        // reversed means cursor 3 and anchor 7, otherwise cursor 7 and anchor 3.
        std::size_t cursor = sel->reversed ? sel->range.start : sel->range.end;
        std::size_t anchor = sel->reversed ? sel->range.end : sel->range.start;
        a.cursor_anchor = {qlonglong(cursor), qlonglong(anchor)};
        // The range is used directly as a position in a QString, so input handlers have to count
        // in UTF-16 units, not in bytes or characters.
        a.selection = a.text.mid(qsizetype(sel->range.start), qsizetype(sel->range.end - sel->range.start));
        // An empty range at the start of the selection: the rectangle told to the platform lies
        // there, also when the cursor is at the other end.
        if (auto r = h->bounds_for_range({sel->range.start, sel->range.start}, w_, app)) a.cursor_rect = qr(*r);
      }
    }
    answers = a;
    give(q, answers);
  }
  static void give(QInputMethodQueryEvent* q, const InputAnswers& a) {
    Qt::InputMethodQueries queries = q->queries();
    if (queries & Qt::ImEnabled) q->setValue(Qt::ImEnabled, a.enabled);
    // A disabled input, or one whose values have not been read, answers the enabled query alone.
    // The other values stay unset in the query instead of being sent as empty text.
    if (!a.enabled || !a.read) return;
    if (queries & Qt::ImSurroundingText) q->setValue(Qt::ImSurroundingText, a.text);
    if (a.cursor_anchor) {
      if (queries & Qt::ImCursorPosition) q->setValue(Qt::ImCursorPosition, a.cursor_anchor->first);
      if (queries & Qt::ImAnchorPosition) q->setValue(Qt::ImAnchorPosition, a.cursor_anchor->second);
      if (queries & Qt::ImCurrentSelection) q->setValue(Qt::ImCurrentSelection, a.selection);
      if ((queries & Qt::ImCursorRectangle) && a.cursor_rect) q->setValue(Qt::ImCursorRectangle, *a.cursor_rect);
    }
    if (queries & Qt::ImHints) q->setValue(Qt::ImHints, int(Qt::ImhNone));
  }

  void input_method(QInputMethodEvent* e) {
    if (w_.holding_keys()) {
      // Qt's event ends with this call, so a clone is kept for the replay. It sits in a shared
      // pointer because a std::function must be copyable.
      std::shared_ptr<QInputMethodEvent> held(e->clone());
      w_.hold_input([this, held] { input_method(held.get()); });
      return;
    }
    InputHandler* h = w_.focused_input_handler();
    if (!h) return;
    App& app = w_.app_;
    auto marked = h->marked_text_range(w_, app);
    // Without a replacement in the event, the text marked by the composition so far is what gets
    // replaced. With none marked the range stays empty.
    std::optional<InputHandler::Range> range = marked;
    QString commit = e->commitString();
    if (e->replacementLength() != 0 || e->replacementStart() != 0) {
      auto sel = h->selected_text_range(w_, app);
      std::size_t cursor = sel ? (sel->reversed ? sel->range.start : sel->range.end) : 0;
      // The replacement is given relative to the cursor: with the cursor at 10, a start of -3 and
      // a length of 3, the range is 7 to 10.
      qint64 s = qint64(cursor) + e->replacementStart();
      if (s < 0) s = 0;
      // A negative length reaches back from the start (the handler takes the
      // ends in order); it stops at the text's start instead of wrapping.
      qint64 end = std::max<qint64>(0, s + e->replacementLength());
      range = InputHandler::Range{std::size_t(s), std::size_t(end)};
    }
    QString preedit = e->preeditString();
    // An empty commit is passed on too when a composition ends with nothing: it replaces the
    // marked text by an empty string. Without that, a cancelled composition would leave its
    // letters behind.
    if (!commit.isEmpty() || (preedit.isEmpty() && marked)) {
      QByteArray u8 = commit.toUtf8();
      h->replace_text_in_range(range, std::string_view(u8.data(), std::size_t(u8.size())), w_, app);
      // The commit has used up the range. If the same event also starts a new composition, that
      // one must not replace the text just committed.
      range.reset();
    }
    if (!preedit.isEmpty()) {
      std::optional<InputHandler::Range> sel;
      for (const auto& a : e->attributes()) {
        // The attribute's start counts within the preedit string, not within the whole text, and
        // is passed on as an empty range, a caret.
        if (a.type == QInputMethodEvent::Cursor) sel = InputHandler::Range{std::size_t(a.start), std::size_t(a.start)};
      }
      QByteArray u8 = preedit.toUtf8();
      h->replace_and_mark_text_in_range(range, std::string_view(u8.data(), std::size_t(u8.size())), sel, w_, app);
    }
    app.flush_effects();
  }
};

// --- the window ----------------------------------------------------------------

namespace {
// Marks an app whose hooks are installed (an app made later, even at the same
// address, gets its own).
struct WindowHooksInstalled {};

// The marker set as a global on the app makes this run once per app, though each window's
// constructor calls it. The hooks therefore walk the registry and serve windows opened later as
// well.
void install_app_hooks(App& app) {
  if (app.has_global<WindowHooksInstalled>()) return;
  app.set_global(WindowHooksInstalled{});
  app.on_notify_any([](EntityId id) {
    for (auto& [wid, w] : registry()) {
      // Only windows whose records name this view are marked and repainted; the others keep their
      // frame.
      if (w->rendered_view(id)) {
        w->mark_view_dirty(id);
        w->refresh();
      }
    }
  }).detach();
  // An action that comes from outside a window goes to the active one, or to the newest when none
  // is active. The result is false when no window is open or when nothing took the action.
  app.set_window_dispatcher([](const Action& action) {
    Window* target = nullptr;
    for (auto& [wid, w] : registry())
      if (w->is_active()) target = w;
    if (!target && !registry().empty()) target = registry().rbegin()->second;
    if (!target) return false;
    return target->dispatch_action(action);
  });
}
}  // namespace

Window::Window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build_root)
    : app_(app), id_(next_window_id++), build_root_(std::move(build_root)), title_(options.title) {
  // Entered before build_root_ runs, so that a handle to this window already works inside the
  // builder.
  registry()[id_] = this;
  install_app_hooks(app);
  size_ = options.size;
  forced_scale_ = options.scale_factor;
  frameless_ = options.frameless;
  if (options.app_id && !options.app_id->empty()) {
    // Read by the window system's integration when the platform window is
    // made (the X11 class comes from the application name).
    const QString id = QString::fromStdString(*options.app_id);
    if (QCoreApplication::applicationName() != id) QCoreApplication::setApplicationName(id);
    if (QGuiApplication::desktopFileName() != id) QGuiApplication::setDesktopFileName(id);
  }
  qt_ = std::make_unique<QtWindowBridge>(*this);
  if (options.frameless) qt_->setFlags(Qt::Window | Qt::FramelessWindowHint);
  qt_->setTitle(QString::fromStdString(title_));
  qt_->resize(int(size_.width), int(size_.height));
  if (options.min_size) qt_->setMinimumSize(QSize(int(options.min_size->width), int(options.min_size->height)));
  if (options.position) {
    qt_->setPosition(int(options.position->x), int(options.position->y));
  } else if (auto* screen = QGuiApplication::primaryScreen()) {
    QRect g = screen->availableGeometry();
    // Centres the window on the area the screen leaves free: 1920 wide from x = 0 and a window 800
    // wide give x = (1920 - 800) / 2 = 560.
    qt_->setPosition(g.x() + (g.width() - int(size_.width)) / 2, g.y() + (g.height() - int(size_.height)) / 2);
  }
  scale_ = forced_scale_ ? *forced_scale_ : float(qt_->devicePixelRatio());
  // The builder is given this window, so the bridge, the size and the scale are set before it
  // runs. The window is shown afterwards, when there is a root to draw.
  root_ = build_root_(*this, app_);
  if (options.show) qt_->show();
}

Window::~Window() {
  // The registry entry goes first, so closures that run while the Qt window is torn down find no
  // window through their handles. The bridge refers back to this object and is destroyed next,
  // while the other members still exist.
  registry().erase(id_);
  qt_.reset();
}

WindowHandle open_window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build_root) {
  auto w = std::make_unique<Window>(app, std::move(options), std::move(build_root));
  // The handle is taken before the pointer is moved into the owning list. It does not keep the
  // window alive; close() ends it whoever still holds a handle.
  WindowHandle h = w->handle();
  owned_windows().push_back(std::move(w));
  return h;
}

QWindow* Window::qwindow() const { return qt_.get(); }

void Window::set_title(const std::string& title) {
  title_ = title;
  qt_->setTitle(QString::fromStdString(title));
}
bool Window::is_maximized() const { return qt_->windowStates() & Qt::WindowMaximized; }
void Window::minimize() { qt_->showMinimized(); }
void Window::toggle_maximized() {
  if (is_maximized()) qt_->showNormal();
  else qt_->showMaximized();
}

bool Window::close_allowed() {
  if (!close_guard_) return true;
  // A copy: the guard may set another one.
  auto guard = close_guard_;
  return guard(*this);
}
void Window::close() {
  // The closure keeps the id, not the object: when close() is called twice, the second closure
  // finds no window with that id and does nothing.
  std::uint64_t id = id_;
  // Close after the current event: listeners of this frame may still run.
  app_.foreground().post([id] {
    auto& owned = owned_windows();
    for (auto it = owned.begin(); it != owned.end(); ++it) {
      if ((*it)->id_ == id) {
        (*it)->qt_->close();
        // Erasing destroys the window and makes the iterator invalid, so the loop must end right
        // after it.
        owned.erase(it);
        return;
      }
    }
  });
}
void Window::activate() {
  qt_->requestActivate();
  qt_->raise();
}
void Window::resize(Size size) {
  // Stored at once, so code that runs before Qt's resize event already sees the new size. The
  // event then sets it again from what the window really got.
  size_ = size;
  qt_->resize(int(size.width), int(size.height));
  refresh();
}

void Window::refresh() {
  // A request made while a frame is drawn is remembered and turned into an update at the end of
  // draw(), since the frame under way may already be past the part that changed.
  if (drawing_) {
    animation_requested_ = true;
    return;
  }
  // Many changes make one paint: draw() clears the flag when it starts, and until then further
  // requests add nothing.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  qt_->update();  // a paint device window paints only what is marked dirty
  if (prompt_frame) draw_promptly();
}
void Window::draw_promptly() {
  // Qt paints an update a few ms after it is asked for, so that the updates
  // of one burst make one frame. Here the frame is drawn as soon as the
  // events before it are handled; Qt's own update then finds nothing left
  // to paint.
  QCoreApplication::postEvent(qt_.get(), new QEvent(QEvent::UpdateRequest));
}
void Window::draw_next_frame_promptly() {
  // The flag speeds up refreshes still to come, and the loop those already waiting. The next
  // draw() of whichever window comes first clears it.
  prompt_frame = true;
  for (auto& [id, w] : registry())
    if (w->refresh_pending_ && !w->drawing_) w->draw_promptly();
}
// Counts when called during a frame or from the callbacks at its end: draw() clears this flag when
// it starts and reads it as its last step.
void Window::request_animation_frame() { animation_requested_ = true; }
void Window::on_next_frame(std::function<void(Window&, App&)> f) {
  // The refresh makes sure that a frame comes to run the callback. One added from inside such a
  // callback waits for the frame after, because draw() has taken the list out before running it.
  next_frame_callbacks_.push_back(std::move(f));
  refresh();
}

// --- text style and ids ----------------------------------------------------------

void Window::push_text_style(const TextStyleRefinement& r) {
  // The refinement is applied to a copy of the current style, so a pop brings the old one back.
  // begin_frame() lays a base style at the bottom, which back() relies on.
  TextStyle s = text_styles_.back();
  r.apply_to(s);
  text_styles_.push_back(std::move(s));
}
void Window::pop_text_style() { text_styles_.pop_back(); }
void Window::push_element_id(const ElementId& id) { id_stack_.push_back(combine_element_id(id_stack_.back(), id)); }
void Window::pop_element_id() { id_stack_.pop_back(); }

// --- hit testing ------------------------------------------------------------------

Hitbox Window::insert_hitbox(Bounds bounds, bool opaque) {
  // The box is cut to the content mask, so the part of an element scrolled out of its container
  // cannot be hovered or clicked.
  Bounds clipped = bounds.intersect(masks_.back());
  HitboxId parent = hitbox_stack_.empty() ? 0 : hitbox_stack_.back();
  hitboxes_.push_back({clipped, parent, opaque, inert_hitboxes_});
  // An id is the position in the list plus one: the first box has id 1 and sits in slot 0. That
  // leaves 0 for "no hitbox", and readers use id - 1 as the index.
  return Hitbox{HitboxId(hitboxes_.size()), clipped};
}
bool Hitbox::is_hovered(const Window& window) const { return window.is_hovered(id); }
bool Window::is_hovered(HitboxId id) const {
  return id != 0 && std::find(hovered_.begin(), hovered_.end(), id) != hovered_.end();
}

void Window::compute_hover() {
  // Later boxes lie on top, so the search runs from the end and stops at the first hit. With root
  // 1, panel 2 inside it, button 3 inside that and a popup 4 without parent above the button, a
  // pointer on the popup hovers 4 alone; without the popup it hovers 3, 2 and 1.
  hovered_.clear();
  if (!mouse_inside_) return;
  // The topmost hitbox under the pointer, then its enclosing hitboxes under it.
  for (std::size_t i = hitboxes_.size(); i-- > 0;) {
    if (hitboxes_[i].inert || !hitboxes_[i].bounds.contains(mouse_)) continue;
    HitboxId id = HitboxId(i + 1);
    while (id != 0) {
      const HitboxRecord& r = hitboxes_[id - 1];
      // An enclosing box that does not hold the pointer is left out, but the walk goes on to its
      // parents: a child may stick out of its parent.
      if (r.bounds.contains(mouse_)) hovered_.push_back(id);
      id = r.parent;
    }
    break;
  }
}

// A nested mask can only narrow the one around it, so a child cannot widen the area its container
// allows.
void Window::push_content_mask(Bounds mask) { masks_.push_back(mask.intersect(masks_.back())); }
void Window::pop_content_mask() { masks_.pop_back(); }
void Window::push_element_offset(Point o) { offsets_.push_back(offsets_.back() + o); }
void Window::pop_element_offset() { offsets_.pop_back(); }
void Window::set_cursor_style(CursorStyle style, const Hitbox& hitbox) { cursor_requests_.push_back({hitbox.id, style}); }
void Window::set_window_control_area(const Hitbox& hitbox, WindowControlArea area) {
  // The record is copied by id, so the hitbox must come from insert_hitbox() in this frame; an id
  // of 0 would reach before the start of the list.
  control_areas_.push_back({hitboxes_[hitbox.id - 1], area});
}
std::optional<WindowControlArea> Window::control_area_at(Point p) const {
  // The latest registration wins, so a button registered after the drag area it sits on is found
  // first.
  for (auto it = control_areas_.rbegin(); it != control_areas_.rend(); ++it)
    if (it->first.bounds.contains(p)) return it->second;
  return std::nullopt;
}
// One stack per name: inside nested groups of the same name, group_hitbox() gives the innermost,
// and leaving it brings the outer one back.
void Window::push_group_hitbox(std::string_view group, HitboxId id) { groups_[std::string(group)].push_back(id); }
void Window::pop_group_hitbox(std::string_view group) {
  auto it = groups_.find(std::string(group));
  if (it != groups_.end() && !it->second.empty()) it->second.pop_back();
}
std::optional<HitboxId> Window::group_hitbox(std::string_view group) const {
  auto it = groups_.find(std::string(group));
  if (it == groups_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// --- dispatch tree and focus -------------------------------------------------------

void Window::begin_dispatch_node() {
  DispatchNode n;
  // Parents are stored as indexes, not pointers, because the vector may move its nodes when it
  // grows. A parent is added before its children, so a walk up goes to smaller indexes and ends at
  // -1.
  n.parent = dispatch_stack_.empty() ? -1 : dispatch_stack_.back();
  dispatch_nodes_.push_back(std::move(n));
  dispatch_stack_.push_back(int(dispatch_nodes_.size()) - 1);
}
void Window::end_dispatch_node() { dispatch_stack_.pop_back(); }
// This setter and the next ones write to the innermost open node and need one to be open. draw()
// keeps one open from before the root's prepaint to the end of painting.
void Window::set_key_context(KeyContext context) { dispatch_nodes_[std::size_t(dispatch_stack_.back())].context = std::move(context); }
void Window::set_focus_handle(const FocusHandle& handle) { dispatch_nodes_[std::size_t(dispatch_stack_.back())].focus = handle.id(); }
void Window::on_action(std::type_index type, ActionListener l) {
  dispatch_nodes_[std::size_t(dispatch_stack_.back())].actions.push_back({type, std::move(l)});
}
void Window::on_key_down(KeyListener l) { dispatch_nodes_[std::size_t(dispatch_stack_.back())].keys.push_back(std::move(l)); }

void Window::focus(const FocusHandle& handle) {
  if (focused_ == handle.id()) return;
  focused_ = handle.id();
  refresh();
  input_method_changed();
}
bool Window::refocus(FocusId focus) {
  // Works only for an element that the last frame drew; false tells the caller that the focus was
  // left as it was.
  if (dispatch_node_of(focus) < 0) return false;
  if (focused_ != focus) {
    focused_ = focus;
    refresh();
    input_method_changed();
  }
  return true;
}
void Window::focus_when_drawn(FocusId focus, const FocusHandle& fallback) {
  // Keys pressed before the frame that draws the focused element would find
  // nothing to take them in this frame's tree.
  const FocusId given = focus == 0 ? fallback.id() : focus;
  // If the last frame has no node for the new focus, keys and input method events are to wait in
  // held_input_. The refresh brings the frame at whose end they are released.
  if (dispatch_node_of(given) < 0) {
    handing_over_ = true;
    refresh();
  }
  if (focus == 0 || focus == fallback.id()) {
    this->focus(fallback);
    return;
  }
  if (focused_ != focus) {
    focused_ = focus;
    input_method_changed();
  }
  // If the next frame did not draw the element either, the fallback takes the focus. The first
  // test leaves alone a focus that has moved elsewhere in the meantime.
  on_next_frame([focus, fallback](Window& w, App&) {
    if (w.focused_ == focus && w.dispatch_node_of(focus) < 0) w.focus(fallback);
  });
}
void Window::hold_input(std::function<void()> input) {
  held_input_.push_back(std::move(input));
  // Held input is released at the end of a frame, so one has to be on its way or the keys would
  // stay in the queue.
  refresh();
}
void Window::release_held_input() {
  handing_over_ = false;
  releasing_held_ = true;
  // Replayed oldest first, so typed text keeps its order. An input that hands the focus over again
  // stops the loop, and the rest waits for another frame.
  while (!held_input_.empty() && !handing_over_) {
    std::function<void()> input = std::move(held_input_.front());
    // Taken off the queue before it runs, because the input may itself add to the queue.
    held_input_.pop_front();
    input();
  }
  releasing_held_ = false;
}
void Window::blur() {
  if (focused_ == 0) return;
  focused_ = 0;
  refresh();
  input_method_changed();
}

void Window::input_method_changed() {
  if (input_method_pending_) return;
  input_method_pending_ = true;
  // Deferred, so that several changes within one update lead to one question from the platform. It
  // goes through a handle because the window may be closed before the deferred call runs.
  app_.defer([h = handle()](App&) { h.update([](Window& w) { w.tell_input_method(); }); });
}
void Window::tell_input_method() {
  // A frame being drawn or on its way tells it at its end.
  if (!input_method_pending_ || drawing_ || refresh_pending_) return;
  input_method_pending_ = false;
  if (auto* im = QGuiApplication::inputMethod()) im->update(Qt::ImQueryAll);
}

int Window::dispatch_node_of(FocusId focus) const {
  int node = -1;
  if (focus == 0) return node;
  // When several nodes carry the same focus, the one opened last wins. The answer comes from the
  // last frame, or from the part built so far while a frame is being drawn.
  for (std::size_t i = 0; i < dispatch_nodes_.size(); ++i)
    if (dispatch_nodes_[i].focus == focus) node = int(i);
  return node;
}

std::vector<int> Window::focus_path() const {
  // The nodes from the outermost to the focused one. With node 5 focused, its parent 2 and that
  // one's parent 0, the result is 0, 2, 5: capture goes through it forwards, bubbling backwards.
  std::vector<int> path;
  int node = dispatch_node_of(focused_);
  // Nothing focused: the root view's outermost element.
  if (node < 0 && !dispatch_nodes_.empty()) node = dispatch_nodes_.size() > 1 && dispatch_nodes_[1].parent == 0 ? 1 : 0;
  while (node >= 0) {
    path.push_back(node);
    node = dispatch_nodes_[std::size_t(node)].parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

bool Window::focus_contains(FocusId ancestor, FocusId descendant) const {
  if (ancestor == 0 || descendant == 0) return false;
  // An element contains itself, even if it is not in the tree. Everything else needs the
  // descendant to have been drawn.
  if (ancestor == descendant) return true;
  int node = dispatch_node_of(descendant);
  while (node >= 0) {
    if (dispatch_nodes_[std::size_t(node)].focus == ancestor) return true;
    node = dispatch_nodes_[std::size_t(node)].parent;
  }
  return false;
}

std::vector<KeyContext> Window::context_stack() const {
  std::vector<KeyContext> out;
  // The contexts stay outermost first, in the order of the focus path, and nodes without a context
  // are passed over.
  for (int n : focus_path())
    if (dispatch_nodes_[std::size_t(n)].context) out.push_back(*dispatch_nodes_[std::size_t(n)].context);
  return out;
}

std::optional<std::vector<KeyContext>> Window::context_stack_of(FocusId focus) const {
  int node = dispatch_node_of(focus);
  // An empty optional means that the element was not drawn; an empty list means that it was drawn
  // but no node on its path has a context.
  if (node < 0) return std::nullopt;
  std::vector<KeyContext> out;
  for (; node >= 0; node = dispatch_nodes_[std::size_t(node)].parent)
    if (dispatch_nodes_[std::size_t(node)].context) out.push_back(*dispatch_nodes_[std::size_t(node)].context);
  std::reverse(out.begin(), out.end());
  return out;
}

bool Window::dispatch_action(const Action& action) {
  // Listeners may rebuild nothing during dispatch (the tree is the last
  // frame's), so copying the path is enough.
  std::vector<int> path = focus_path();
  std::type_index type = action.type();
  // In the capture pass propagation starts out on, so an action goes on inwards unless a listener
  // stops it.
  propagate_ = true;
  for (int n : path) {
    for (auto& [t, l] : dispatch_nodes_[std::size_t(n)].actions) {
      if (t != type) continue;
      l(action, DispatchPhase::Capture, *this, app_);
      if (!propagate_) {
        app_.flush_effects();
        return true;
      }
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto& listeners = dispatch_nodes_[std::size_t(*it)].actions;
    for (auto lt = listeners.rbegin(); lt != listeners.rend(); ++lt) {
      if (lt->first != type) continue;
      // Switched off before each bubbling listener: running one counts as handling the action, and
      // a listener that declines has to switch propagation on again. Mouse and key listeners work
      // the other way round and have to stop the event themselves.
      propagate_ = false;
      lt->second(action, DispatchPhase::Bubble, *this, app_);
      if (!propagate_) {
        app_.flush_effects();
        return true;
      }
    }
  }
  propagate_ = true;
  // The app's own handlers come last, when no element on the focus path has kept the action.
  bool handled = app_.dispatch_app_action(action);
  app_.flush_effects();
  return handled;
}

// A key is offered in a fixed order, and the first taker ends it: the topmost popup for Escape, an
// open menu, key listeners from the outside in, the keymap, key listeners from the inside out, and
// at last the focused text input.
bool Window::handle_key_down(const KeyDownEvent& e) {
  if (holding_keys()) {
    hold_input([this, e] { handle_key_down(e); });
    return true;
  }
  // An open popup closes on Escape before the focused element sees the key.
  if (e.keystroke.key == "escape" && !e.keystroke.modifiers.any() && !escape_listeners_.empty()) {
    // The last listener belongs to the topmost popup, so with two open one Escape closes one of
    // them. It is copied because closing may lead to a frame that clears the list while it runs.
    EscapeListener close = escape_listeners_.back();
    close(*this, app_);
    app_.flush_effects();
    return true;
  }
  if (handle_menu_key(e)) return true;
  std::vector<int> path = focus_path();
  propagate_ = true;
  for (int n : path) {
    for (auto& l : dispatch_nodes_[std::size_t(n)].keys) {
      l(e, DispatchPhase::Capture, *this, app_);
      if (!propagate_) {
        app_.flush_effects();
        return true;
      }
    }
  }
  // Worked out after the capture listeners, which may have moved the focus.
  std::vector<KeyContext> contexts = context_stack();
  KeyMatch m = match_keystroke(app_.keymap(), contexts, e.keystroke);
  if (m.kind == KeyMatch::Dispatch && m.action) {
    dispatch_action(*m.action);
    // A bound key counts as used even when nothing handled its action, so its character is not
    // typed into the input as well.
    return true;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& l : dispatch_nodes_[std::size_t(*it)].keys) {
      l(e, DispatchPhase::Bubble, *this, app_);
      if (!propagate_) {
        app_.flush_effects();
        return true;
      }
    }
  }
  // Typed text goes to the focused input.
  if (e.keystroke.key_char && !e.keystroke.modifiers.control && !e.keystroke.modifiers.platform) {
    // Alt does not keep a key from being text, since some keyboard layouts type characters with
    // it; Control and the platform key do.
    if (InputHandler* h = focused_input_handler()) {
      h->replace_text_in_range(std::nullopt, *e.keystroke.key_char, *this, app_);
      app_.flush_effects();
      return true;
    }
  }
  return false;
}

void Window::begin_menu(GlobalElementId menu) {
  if (escape_listeners_.empty()) return;
  // A menu is tied to the Escape listener registered last, so a popup has to register its listener
  // before it opens the menu. With two listeners the menu notes index 1; a popup above it adds a
  // third, the top becomes 2, and keys_menu() no longer gives this menu the keys.
  menus_.push_back(MenuRecord{menu, escape_listeners_.size() - 1, {}});
  menu_stack_.push_back(menus_.size() - 1);
}
void Window::end_menu() {
  if (!menu_stack_.empty()) menu_stack_.pop_back();
}
void Window::add_menu_entry(GlobalElementId entry, const Hitbox& hitbox, std::function<void(Window&, App&)> choose) {
  // Entries made outside a menu are ignored, so the same element can be used in both places.
  if (menu_stack_.empty()) return;
  menus_[menu_stack_.back()].entries.push_back(MenuEntry{entry, hitbox.id, std::move(choose)});
}
bool Window::is_menu_highlight(GlobalElementId entry) const {
  for (const auto& [menu, highlighted] : menu_highlights_)
    if (highlighted == entry) return true;
  return false;
}

bool Window::menu_highlight_elsewhere(GlobalElementId entry) const {
  // Looks at the innermost menu being built, and is false also while the keys have highlighted
  // nothing in it.
  if (menu_stack_.empty()) return false;
  auto h = menu_highlights_.find(menus_[menu_stack_.back()].id);
  return h != menu_highlights_.end() && h->second != entry;
}

const Window::MenuRecord* Window::keys_menu() const {
  if (escape_listeners_.empty()) return nullptr;
  const std::size_t top = escape_listeners_.size() - 1;
  auto menu = std::find_if(menus_.begin(), menus_.end(), [&](const MenuRecord& m) { return m.escape == top; });
  // A menu without entries does not take the keys. This also keeps the steps in handle_menu_key()
  // from dividing by zero.
  if (menu == menus_.end() || menu->entries.empty()) return nullptr;
  return &*menu;
}

bool Window::handle_menu_key(const KeyDownEvent& e) {
  const MenuRecord* menu = keys_menu();
  if (!menu) return false;
  const Modifiers& m = e.keystroke.modifiers;
  // Keys with these modifiers are not the menu's and go on to the keymap, so shortcuts still work
  // while it is open.
  if (m.control || m.alt || m.platform) return false;
  const std::vector<MenuEntry>& entries = menu->entries;
  const std::size_t n = entries.size();
  // A value of n stands for "no entry". It remains also when the highlighted id is no longer among
  // the entries.
  std::size_t at = n;
  if (auto h = menu_highlights_.find(menu->id); h != menu_highlights_.end()) {
    for (std::size_t i = 0; i < n; ++i)
      if (entries[i].id == h->second) at = i;
  } else {
    // None highlighted by the keys: the entry under the pointer is.
    for (std::size_t i = 0; i < n; ++i)
      if (is_hovered(entries[i].hitbox)) at = i;
  }
  const std::string& key = e.keystroke.key;
  if (!m.shift && (key == "down" || key == "up")) {
    // Steps around the ends. With three entries, down goes from none to 0 and from 2 to 0, and up
    // goes from none to 2 and from 0 to (0 + 3 - 1) % 3 = 2. Adding n first keeps the unsigned
    // value from going below zero.
    std::size_t next = key == "down" ? (at == n ? 0 : (at + 1) % n) : (at == n ? n - 1 : (at + n - 1) % n);
    menu_highlights_[menu->id] = entries[next].id;
    refresh();
  } else if (!m.shift && key == "enter" && at < n) {
    // The entry may close the menu, which drops this frame's records.
    std::function<void(Window&, App&)> choose = entries[at].choose;
    choose(*this, app_);
    app_.flush_effects();
  }
  // Other keys are taken as well, so that typing does not reach the input behind the menu. Escape
  // does not come this far when it is pressed alone.
  return true;
}

void Window::handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler) {
  input_handlers_[handle.id()] = std::move(handler);
}
InputHandler* Window::focused_input_handler() const {
  auto it = input_handlers_.find(focused_);
  // The pointer holds until the handlers change, and begin_frame() clears them, so it must not be
  // kept across a frame.
  return it == input_handlers_.end() ? nullptr : it->second.get();
}
void Window::show_character_palette() {
  if (auto* im = QGuiApplication::inputMethod()) im->show();
}

// --- mouse dispatch -----------------------------------------------------------------

template <class E>
void Window::dispatch_mouse(const E& e) {
  auto listeners = mouse_listeners_;  // listeners may register nothing now, but be safe
  std::type_index type = typeid(E);
  // Capture goes in the order of registration and bubbling in reverse. Stopping in the capture
  // pass also leaves out the whole bubbling pass.
  propagate_ = true;
  for (auto& l : listeners) {
    if (l.type != type) continue;
    l.listener(&e, DispatchPhase::Capture, *this, app_);
    if (!propagate_) break;
  }
  if (propagate_) {
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
      if (it->type != type) continue;
      it->listener(&e, DispatchPhase::Bubble, *this, app_);
      if (!propagate_) break;
    }
  }
  propagate_ = true;
  app_.flush_effects();
}

void Window::handle_mouse_down(MouseDownEvent e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  compute_hover();
  // Clicks are counted by when they happened, not by when they are handled:
  // a busy frame must not split a double click into two single ones, nor
  // make two slow clicks one.
  std::uint64_t t = e.time_ms ? e.time_ms : now_ms();
  // Falls back to 400 ms when Qt has no style hints to ask.
  int interval = QGuiApplication::styleHints() ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 400;
  bool near = std::abs(e.position.x - click_.position.x) <= 4 && std::abs(e.position.y - click_.position.y) <= 4;
  // Presses at 1000, 1300 and 1600 ms in one place, with an interval of 400, count 1, 2 and 3; a
  // fourth starts again at 1. Each is measured from the press before it. The test t >= time_ms
  // comes before the unsigned subtraction, which would wrap for an earlier time.
  if (click_.count > 0 && click_.button == e.button && near && t >= click_.time_ms &&
      t - click_.time_ms <= std::uint64_t(interval) &&
      click_.count < 3)
    ++click_.count;
  else
    click_.count = 1;
  click_.position = e.position;
  click_.time_ms = t;
  click_.button = e.button;
  e.click_count = click_.count;
  pressed_button_ = e.button;
  // A click on a tooltip owner hides the tooltip.
  if (tooltip_.visible) {
    // The owner is cleared along with the tooltip, so if the element asks again in the next frame
    // it counts as new and the delay starts over.
    tooltip_ = {};
    refresh();
  }
  dispatch_mouse(e);
  // Caption buttons: minimise / maximise / close act on release inside the same area.
}

void Window::handle_mouse_up(MouseUpEvent e) {
  mouse_ = e.position;
  pressed_button_.reset();
  compute_hover();
  e.click_count = click_.count;
  dispatch_mouse(e);
  if (e.button == MouseButton::Left) {
    // A caption button acts only when the press and the release lie in areas of the same kind, so
    // moving off it before letting go cancels it.
    auto down_area = control_area_at(click_.position);
    auto up_area = control_area_at(e.position);
    if (down_area && down_area == up_area) {
      if (*up_area == WindowControlArea::Minimize) minimize();
      else if (*up_area == WindowControlArea::Maximize) toggle_maximized();
      else if (*up_area == WindowControlArea::Close) {
        if (close_allowed()) close();
      }
    }
  }
  // The drag ends after the dispatch, so listeners that take the drop can still read what is
  // dragged.
  if (drag_) {
    drag_.reset();
    refresh();
  }
}

void Window::handle_mouse_move(MouseMoveEvent e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  if (!e.pressed_button) pressed_button_.reset();
  // Kept to compare with the new list: a move within the same elements draws no frame, unless a
  // drag has to follow the pointer or a menu highlight was dropped.
  std::vector<HitboxId> before = hovered_;
  compute_hover();
  dispatch_mouse(e);
  // The pointer over a menu shows the entry it is on, not the keys' one too.
  const bool highlighted = !menu_highlights_.empty();
  menu_highlights_.clear();
  if (hovered_ != before || drag_ || highlighted) refresh();
  notify_hover_changes();
  apply_cursor();
}

void Window::handle_scroll_wheel(ScrollWheelEvent e) {
  mouse_ = e.position;
  mouse_inside_ = true;
  compute_hover();
  dispatch_mouse(e);
  notify_hover_changes();
}

void Window::notify_hover_changes() {
  // A copy: a listener may draw a frame that replaces the list.
  auto listeners = hover_listeners_;
  bool called = false;
  for (auto& l : listeners) {
    const bool now = l.hitbox.is_hovered(*this);
    // Only a change is reported. The last answer sits behind a pointer that the copied list
    // shares, and it is stored before the callbacks run, so a nested call does not report it
    // twice.
    if (*l.reported == now) continue;
    *l.reported = now;
    called = true;
    for (auto& f : l.fns) f(now, *this, app_);
  }
  if (called) app_.flush_effects();
}

void Window::handle_mouse_exited() {
  // Until the pointer comes back, compute_hover() finds nothing, so a frame drawn meanwhile does
  // not hover the element at the old position.
  mouse_inside_ = false;
  if (!hovered_.empty()) {
    hovered_.clear();
    refresh();
  }
  notify_hover_changes();
  // An owner alone means that a tooltip is still waiting for its delay; dropping it here keeps it
  // from showing after the pointer has left.
  if (tooltip_.visible || tooltip_.owner) {
    tooltip_ = {};
    refresh();
  }
}

void Window::handle_active_changed(bool active) {
  bool changed = active_ != active;
  active_ = active;
  refresh();
  if (!changed) return;
  // A copy: an observer may add or drop observers.
  auto observers = activation_observers_;
  // Walks the copy but looks each id up in the real map, so an observer dropped by an earlier one
  // is not called. One added meanwhile waits for the next change.
  for (auto& [id, f] : observers)
    if (activation_observers_.contains(id)) f(active, *this, app_);
  app_.flush_effects();
}

void Window::handle_modifiers_changed(Modifiers modifiers) {
  if (modifiers == modifiers_) return;
  modifiers_ = modifiers;
  auto observers = modifier_observers_;
  for (auto& [id, f] : observers)
    if (modifier_observers_.contains(id)) f(modifiers, *this, app_);
  app_.flush_effects();
}

Subscription Window::observe_activation(std::function<void(bool, Window&, App&)> f) {
  std::uint64_t id = next_observer_++;
  activation_observers_.emplace(id, std::move(f));
  // The subscription holds a handle and an id, so ending it after the window is gone does nothing.
  return Subscription([handle = this->handle(), id] {
    if (Window* w = handle.get()) w->activation_observers_.erase(id);
  });
}

Subscription Window::observe_modifiers(std::function<void(Modifiers, Window&, App&)> f) {
  std::uint64_t id = next_observer_++;
  modifier_observers_.emplace(id, std::move(f));
  return Subscription([handle = this->handle(), id] {
    if (Window* w = handle.get()) w->modifier_observers_.erase(id);
  });
}

void Window::apply_cursor() {
  CursorStyle c = CursorStyle::Arrow;
  // The request of the topmost hovered hitbox that made one.
  for (HitboxId id : hovered_) {
    // hovered_ runs from the innermost box outwards, so a button's cursor beats its panel's. Of
    // several requests for one box the latest counts.
    auto it = std::find_if(cursor_requests_.rbegin(), cursor_requests_.rend(),
                           [&](const auto& request) { return request.first == id; });
    if (it != cursor_requests_.rend()) {
      c = it->second;
      break;
    }
  }
  if (drag_) c = CursorStyle::Arrow;
  // Set even when unchanged: the resize-border cursors replace it meanwhile.
  cursor_ = c;
  if (qt_ && qt_->isVisible()) qt_->setCursor(QCursor(Qt::CursorShape(qt_cursor_shape(c))));
}

// --- tooltips, drags, deferred ----------------------------------------------------------

void Window::request_tooltip(GlobalElementId owner, const Hitbox& hitbox, std::shared_ptr<TooltipBuilder> builder) {
  (void)hitbox;
  // Tells draw() that the owner still asked in this frame; without such a request the tooltip is
  // dropped at the frame's end.
  tooltip_seen_ = true;
  if (tooltip_.owner == owner) {
    // The same owner keeps its running delay or its visible tooltip, and only the builder is
    // replaced, so the content follows the newest frame.
    tooltip_.builder = std::move(builder);
    return;
  }
  // A new owner: show after a delay while it stays hovered.
  tooltip_ = {};
  tooltip_.owner = owner;
  tooltip_.builder = std::move(builder);
  tooltip_.anchor = mouse_;
  static std::uint64_t serial = 0;
  tooltip_.serial = ++serial;
  // The timer acts only if its own serial is still the current one. Going from element A (serial
  // 1) to B (serial 2) within the delay, A's timer finds 2 and does nothing, while B gets its full
  // 500 ms.
  std::uint64_t s = tooltip_.serial;
  WindowHandle h = handle();
  QTimer::singleShot(500, qt_.get(), [h, s] {
    h.update([s](Window& w) {
      if (w.tooltip_.serial == s && w.tooltip_.owner != 0) {
        w.tooltip_.visible = true;
        // The pointer may have moved within the owner during the delay, so the tooltip opens where
        // it is now.
        w.tooltip_.anchor = w.mouse_;
        w.refresh();
      }
    });
  });
}

void Window::start_drag(ActiveDrag drag) {
  drag_ = std::move(drag);
  tooltip_ = {};
  refresh();
}

void Window::defer_draw(AnyElement* element, Point origin, int priority) {
  // Text styles and id are saved because the layer is drawn after the tree has unwound its stacks.
  // The element is kept as a plain pointer and must live until draw() has painted it. The current
  // length of the list records the order among equal priorities.
  deferred_.push_back({element, origin, priority, deferred_.size(), text_styles_, id_stack_.back()});
}

std::shared_ptr<AnyElement> Window::cached_tree(EntityId id) {
  auto it = cached_trees_.find(id);
  if (it == cached_trees_.end() || frame_dirty_views_.contains(id)) return nullptr;
  // Stamps the tree as used in this frame; draw() drops trees with an older stamp at its end. For
  // a view marked dirty the answer is null, and the caller has to build a new tree.
  it->second.frame = frame_;
  return it->second.tree;
}

void Window::store_cached_tree(EntityId id, std::shared_ptr<AnyElement> tree) {
  cached_trees_[id] = CachedTree{std::move(tree), frame_};
}

// --- painting ----------------------------------------------------------------------------

void Window::push_opacity(float o) {
  // The old value is kept instead of being divided out again, which would fail after an opacity of
  // 0. Nested values multiply: 0.5 inside 0.5 paints at 0.25. The painter exists only while a
  // frame is drawn.
  opacity_stack_.push_back(opacity_);
  opacity_ *= o;
  painter_->setOpacity(opacity_);
}
void Window::pop_opacity() {
  opacity_ = opacity_stack_.back();
  opacity_stack_.pop_back();
  painter_->setOpacity(opacity_);
}

namespace {
QPainterPath rounded(QRectF r, Corners c) {
  QPainterPath p;
  // A radius is limited to half the shorter side, so the arcs cannot overlap: in a box of 40 x 20
  // a radius of 30 becomes 10.
  float maxr = float(std::min(r.width(), r.height())) / 2;
  float tl = std::min(c.top_left, maxr), tr = std::min(c.top_right, maxr);
  float br = std::min(c.bottom_right, maxr), bl = std::min(c.bottom_left, maxr);
  // Goes clockwise from the top edge. Qt counts angles counter-clockwise, hence the sweeps of -90,
  // and a corner without radius gets no arc and stays sharp.
  p.moveTo(r.left() + tl, r.top());
  p.lineTo(r.right() - tr, r.top());
  if (tr > 0) p.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
  p.lineTo(r.right(), r.bottom() - br);
  if (br > 0) p.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
  p.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) p.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
  p.lineTo(r.left(), r.top() + tl);
  if (tl > 0) p.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
  p.closeSubpath();
  return p;
}
// A filled rounded rectangle from straight fills and cached corner images:
// much cheaper than filling an antialiased path for every box.
void paint_rounded_fill(QPainter& p, QRectF r, Corners c, QColor color) {
  float maxr = float(std::min(r.width(), r.height())) / 2;
  float rs[4] = {std::min(c.top_left, maxr), std::min(c.top_right, maxr), std::min(c.bottom_right, maxr),
                 std::min(c.bottom_left, maxr)};
  const QTransform& t = p.worldTransform();
  // The scale is set when the painter only moves and scales evenly. A 0 marks rotation, shear or
  // uneven scaling, where the ready-made corner images would not fit, and the path is filled
  // instead.
  float scale = t.type() <= QTransform::TxScale && t.m11() == t.m22() ? float(t.m11()) : 0;
  if (scale <= 0) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(rounded(r, c), color);
    p.setRenderHint(QPainter::Antialiasing, false);
    return;
  }
  struct Key {
    QRgb rgba;
    int radius100, scale100, corner;
    bool operator<(const Key& o) const {
      return std::tie(rgba, radius100, scale100, corner) < std::tie(o.rgba, o.radius100, o.scale100, o.corner);
    }
  };
  static std::map<Key, QImage> cache;
  auto corner = [&](int which, float radius) -> const QImage& {
    // Radius and scale are compared in hundredths, so values that differ only by rounding noise
    // share one image.
    Key k{color.rgba(), int(std::lround(radius * 100)), int(std::lround(scale * 100)), which};
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
    // Everything goes at once when the cache is full. That ends references handed out before, so a
    // corner image has to be drawn before the next one is asked for.
    if (cache.size() > 4096) cache.clear();
    // The image is made in device pixels: a radius of 6 at scale 1.5 takes 9 x 9. The device pixel
    // ratio set below lets the drawing go on in logical units.
    int n = std::max(1, int(std::ceil(radius * scale)));
    QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(scale);
    {
      QPainter ip(&img);
      ip.setRenderHint(QPainter::Antialiasing, true);
      ip.setPen(Qt::NoPen);
      ip.setBrush(color);
      float d = 2 * radius;
      // The quarter of a circle whose centre sits at the image's inner corner.
      QPointF centre(which == 0 || which == 3 ? radius : 0, which == 0 || which == 1 ? radius : 0);
      // For a radius of 6 the top left corner has its centre at (6, 6) and the image catches the
      // upper left quarter; the bottom right one has it at (0, 0) and catches the lower right
      // quarter.
      ip.drawEllipse(QRectF(centre.x() - radius, centre.y() - radius, d, d));
    }
    return cache.emplace(k, std::move(img)).first->second;
  };
  float tl = rs[0], tr = rs[1], br = rs[2], bl = rs[3];
  // Each radius is at most half the height, so the band between top and bottom cannot get a
  // negative height.
  float top = std::max(tl, tr), bottom = std::max(bl, br);
  // Middle band, then the strips between the corners.
  fill_rect(p, QRectF(r.left(), r.top() + top, r.width(), r.height() - top - bottom), color);
  // With radii of 8 on the left and 4 on the right, the strip between the corners is 8 high and a
  // piece of 4 x 4 fills the gap under the right corner. The pieces do not overlap, or a
  // translucent colour would be darker there.
  if (top > 0) {
    fill_rect(p, QRectF(r.left() + tl, r.top(), r.width() - tl - tr, top), color);
    if (tl < top) fill_rect(p, QRectF(r.left(), r.top() + tl, tl, top - tl), color);
    if (tr < top) fill_rect(p, QRectF(r.right() - tr, r.top() + tr, tr, top - tr), color);
  }
  if (bottom > 0) {
    fill_rect(p, QRectF(r.left() + bl, r.bottom() - bottom, r.width() - bl - br, bottom), color);
    if (bl < bottom) fill_rect(p, QRectF(r.left(), r.bottom() - bottom, bl, bottom - bl), color);
    if (br < bottom) fill_rect(p, QRectF(r.right() - br, r.bottom() - bottom, br, bottom - br), color);
  }
  if (tl > 0) p.drawImage(QRectF(r.left(), r.top(), tl, tl), corner(0, tl));
  if (tr > 0) p.drawImage(QRectF(r.right() - tr, r.top(), tr, tr), corner(1, tr));
  if (br > 0) p.drawImage(QRectF(r.right() - br, r.bottom() - br, br, br), corner(2, br));
  if (bl > 0) p.drawImage(QRectF(r.left(), r.bottom() - bl, bl, bl), corner(3, bl));
}

}  // namespace

void Window::paint_quad(const Quad& q) {
  QPainter& p = *painter_;
  QRectF r = qr(q.bounds);
  const Edges<float>& bw = q.border_widths;
  bool border = !q.border_color.transparent() && (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0);
  if (!q.corner_radii.any()) {
    if (q.background && !q.background->transparent()) fill_rect(p, r, to_qcolor(*q.background));
    if (border) {
      QColor c = to_qcolor(q.border_color);
      if (bw.top > 0) fill_rect(p, QRectF(r.left(), r.top(), r.width(), bw.top), c);
      if (bw.bottom > 0) fill_rect(p, QRectF(r.left(), r.bottom() - bw.bottom, r.width(), bw.bottom), c);
      // The side borders leave out the height of the top and bottom ones, so that a translucent
      // colour is not painted twice in the corners.
      if (bw.left > 0) fill_rect(p, QRectF(r.left(), r.top() + bw.top, bw.left, r.height() - bw.top - bw.bottom), c);
      if (bw.right > 0)
        fill_rect(p, QRectF(r.right() - bw.right, r.top() + bw.top, bw.right, r.height() - bw.top - bw.bottom), c);
    }
    return;
  }
  if (!border && q.background && !q.background->transparent()) {
    paint_rounded_fill(p, r, q.corner_radii, to_qcolor(*q.background));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath outer = rounded(r, q.corner_radii);
  if (border) {
    // The border is the outer shape minus the inner one.
    QRectF inner_r = r.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
    // The inner radius is the outer one less the wider of the two borders that meet there: 8 with
    // a border of 2 leaves 6, and 1 with a border of 3 is held at 0, a sharp corner.
    Corners ic{std::max(0.0f, q.corner_radii.top_left - std::max(bw.left, bw.top)),
               std::max(0.0f, q.corner_radii.top_right - std::max(bw.right, bw.top)),
               std::max(0.0f, q.corner_radii.bottom_right - std::max(bw.right, bw.bottom)),
               std::max(0.0f, q.corner_radii.bottom_left - std::max(bw.left, bw.bottom))};
    QPainterPath inner = rounded(inner_r, ic);
    // The background fills the inner shape only, so it does not shine through a translucent
    // border.
    if (q.background && !q.background->transparent()) p.fillPath(inner, to_qcolor(*q.background));
    p.fillPath(outer.subtracted(inner), to_qcolor(q.border_color));
  } else if (q.background && !q.background->transparent()) {
    p.fillPath(outer, to_qcolor(*q.background));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
}

void Window::paint_shadows(Bounds b, Corners radii, const std::vector<BoxShadow>& shadows) {
  QPainter& p = *painter_;
  p.setRenderHint(QPainter::Antialiasing, true);
  for (const BoxShadow& s : shadows) {
    // A blurred shadow is approximated by layered, fading rounded rectangles.
    QRectF base = qr(b).translated(s.offset.x, s.offset.y).adjusted(-s.spread, -s.spread, s.spread, s.spread);
    // At least one layer, so a shadow without blur is a single shape with the full colour.
    int steps = std::max(1, int(std::ceil(s.blur)));
    QColor c = to_qcolor(s.color);
    float alpha = float(c.alphaF()) / float(steps);
    for (int i = steps; i >= 1; --i) {
      // With a blur of 4 the four layers grow by 2, 1, 0 and -1, each with a quarter of the
      // opacity. They overlap towards the middle, so the shadow fades out across its edge.
      float grow = s.blur * (float(i) / float(steps) - 0.5f);
      QRectF r = base.adjusted(-grow, -grow, grow, grow);
      if (r.width() <= 0 || r.height() <= 0) continue;
      Corners cr{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow, radii.bottom_left + grow};
      QColor layer = c;
      layer.setAlphaF(alpha);
      p.fillPath(rounded(r, cr), layer);
    }
  }
  p.setRenderHint(QPainter::Antialiasing, false);
}

namespace {
QPainterPath to_qpath(const Path& path) {
  QPainterPath qpath;
  for (const auto& op : path.ops()) {
    switch (op.kind) {
      case Path::Op::Move: qpath.moveTo(qp(op.a)); break;
      case Path::Op::Line: qpath.lineTo(qp(op.a)); break;
      // The path keeps a curve's end point first and its two control points after it, while Qt
      // wants the control points first.
      case Path::Op::Curve: qpath.cubicTo(qp(op.b), qp(op.c), qp(op.a)); break;
      case Path::Op::Close: qpath.closeSubpath(); break;
    }
  }
  return qpath;
}
}  // namespace

void Window::paint_path_stroke(const Path& path, float width, Hsla color) {
  QPainter& p = *painter_;
  p.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(to_qcolor(color));
  pen.setWidthF(width);
  p.strokePath(to_qpath(path), pen);
  p.setRenderHint(QPainter::Antialiasing, false);
}

void Window::paint_path_fill(const Path& path, Hsla color) {
  QPainter& p = *painter_;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(to_qpath(path), to_qcolor(color));
  p.setRenderHint(QPainter::Antialiasing, false);
}

void Window::paint_svg(Bounds bounds, std::string_view path, Hsla color) {
  const QImage* mask = svg_mask(app_, path, bounds.size, scale_);
  if (!mask) return;
  // The mask is shared and must keep its content, so the colour goes onto a copy; QImage makes its
  // own pixels when the painter starts on it.
  QImage tinted = *mask;
  {
    QPainter tp(&tinted);
    // Keeps the transparency of the mask and takes the colour from the fill, so only the drawn
    // part of the picture is tinted. The painter ends with this block, before the image is used.
    tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tp.fillRect(tinted.rect(), to_qcolor(color));
  }
  painter_->drawImage(qr(bounds), tinted);
}

// --- the frame --------------------------------------------------------------------------

void Window::begin_frame() {
  ++frame_;
  recorded_bounds_.clear();
  layout_.clear();
  TextStyle base;
  // The stacks get one bottom entry instead of being emptied, because the push methods read back()
  // without a test. The content mask starts out practically unlimited.
  text_styles_.assign(1, base);
  id_stack_.assign(1, 0);
  hitboxes_.clear();
  hitbox_stack_.clear();
  masks_.assign(1, Bounds{{-1e9f, -1e9f}, {2e9f, 2e9f}});
  offsets_.assign(1, Point{});
  cursor_requests_.clear();
  control_areas_.clear();
  groups_.clear();
  dispatch_nodes_.clear();
  dispatch_stack_.clear();
  mouse_listeners_.clear();
  hover_listeners_.clear();
  escape_listeners_.clear();
  menus_.clear();
  menu_stack_.clear();
  input_handlers_.clear();
  deferred_.clear();
  deferred_places_.clear();
  rendered_views_.clear();
  tooltip_seen_ = false;
  // Notifications that arrive while this frame is drawn count for the next.
  frame_dirty_views_ = std::move(dirty_views_);
  // A moved-from set has no promised content, so it is emptied explicitly.
  dirty_views_.clear();
}

void Window::paint_overlay_root(AnyElement& element, Point origin) {
  // Laid out by the caller; kept inside the window, margins included (the
  // layout puts the element at its margins' offset).
  const Bounds b = element.bounds();
  // The far edges as seen from the layout's origin: an element of 100 x 20 with a top margin of 4
  // has its bounds at (0, 4) and an extent of 100 x 24. This only prepaints; draw() paints the
  // element later.
  const Size extent{b.origin.x + b.size.width, b.origin.y + b.size.height};
  element.prepaint_at(*this, app_, anchored_origin(Corner::TopLeft, origin, extent, size_, true));
}

void Window::draw(QPainter& painter) {
  // A paint that arrives while a frame is being built is ignored, since both would work on the
  // same stacks and lists.
  if (drawing_) return;
  drawing_ = true;
  // Cleared at the start, not at the end, so that what is asked for during this frame leads to
  // another one.
  refresh_pending_ = false;
  prompt_frame = false;
  animation_requested_ = false;
  if (!forced_scale_ && qt_) scale_ = float(qt_->devicePixelRatio());
  begin_frame();
  painter_ = &painter;
  opacity_ = 1;
  painter.setOpacity(1);

  AnyElement root = into_any(AnyView(root_));
  // Each tree starts counting from a set value, not from where the tree before it left off.
  auto_child_index = 0;
  root.layout_as_root(*this, app_, size_.width, size_.height);
  // This is node 0, the ancestor of the others. It stays open through prepaint and paint and is
  // closed after the overlays are painted.
  begin_dispatch_node();
  root.prepaint_at(*this, app_, {0, 0});

  // Deferred layers, by priority then order.
  std::vector<Deferred> deferred = std::move(deferred_);
  deferred_.clear();
  std::stable_sort(deferred.begin(), deferred.end(),
                   [](const Deferred& a, const Deferred& b) { return a.priority < b.priority; });
  for (auto& d : deferred) {
    // Swapped in for the layer and swapped back after it, which also returns the saved styles to
    // d, where the paint loop below needs them once more.
    std::swap(text_styles_, d.text_styles);
    // A layer has no enclosing hitbox, so hovering a popup does not also hover the element that
    // opened it.
    hitbox_stack_.clear();
    // A layer is not cut to the container it was deferred from.
    masks_.push_back(Bounds{{-1e9f, -1e9f}, {2e9f, 2e9f}});
    id_stack_.push_back(d.id);
    auto_child_index = d.order;
    d.element->layout_as_root(*this, app_, std::nullopt, std::nullopt);
    d.element->prepaint_at(*this, app_, d.origin);
    id_stack_.pop_back();
    masks_.pop_back();
    std::swap(text_styles_, d.text_styles);
  }
  // Tooltip and drag ghost above everything.
  AnyElement tooltip, ghost;
  if (tooltip_.visible && tooltip_.builder && *tooltip_.builder) {
    AnyView v = (*tooltip_.builder)(*this, app_);
    if (v) {
      tooltip = into_any(std::move(v));
      hitbox_stack_.clear();
      auto_child_index = 0;
      Point at{tooltip_.anchor.x, tooltip_.anchor.y + 16};
      tooltip.layout_as_root(*this, app_, std::nullopt, std::nullopt);
      const Bounds b = tooltip.bounds();
      const float height = b.origin.y + b.size.height;  // with its top margin
      // A tooltip that does not fit below goes above the pointer: in a window 600 high, with the
      // anchor at 590 and a height of 24, 606 + 24 is too far down, so it starts at 590 - 24 - 4 =
      // 562.
      if (at.y + height > size_.height) at.y = tooltip_.anchor.y - height - 4;
      // The pointer cannot move onto a tooltip: hit testing passes through it
      // to what lies under it, so that it never takes the hover from its
      // owner or the clicks from the elements it covers.
      inert_hitboxes_ = true;
      paint_overlay_root(tooltip, at);
      inert_hitboxes_ = false;
    }
  }
  if (drag_ && drag_->ghost) {
    ghost = into_any(AnyView(drag_->ghost));
    hitbox_stack_.clear();
    auto_child_index = 0;
    ghost.layout_as_root(*this, app_, std::nullopt, std::nullopt);
    // Taking off the offset keeps the point where the ghost was grabbed under the pointer.
    ghost.prepaint_at(*this, app_, mouse_ - drag_->cursor_offset);
  }

  // The boxes of the root, the layers and the overlays are in place now, so painting sees the
  // hover of this frame and not of the last one.
  compute_hover();

  painter.save();
  root.paint(*this, app_);
  for (auto& d : deferred) {
    std::swap(text_styles_, d.text_styles);
    id_stack_.push_back(d.id);
    auto place = deferred_places_.find(d.element);
    const bool placed = place != deferred_places_.end() && place->second >= 0;
    // The layer's nodes are hung under the recorded dispatch node instead of under node 0, so keys
    // and actions in a popup go on through the ancestors of that node.
    if (placed) dispatch_stack_.push_back(place->second);
    d.element->paint(*this, app_);
    if (placed) dispatch_stack_.pop_back();
    id_stack_.pop_back();
    std::swap(text_styles_, d.text_styles);
  }
  if (!tooltip_seen_ && tooltip_.owner) {
    // The owner is no longer hovered. A tooltip laid out in this frame is not
    // painted; the next frame has none, so that the recorded element bounds
    // name none either.
    if (tooltip) refresh();
    tooltip_ = {};
  } else if (tooltip) {
    tooltip.paint(*this, app_);
  }
  if (ghost) ghost.paint(*this, app_);
  painter.restore();
  end_dispatch_node();
  painter_ = nullptr;

  // A menu no longer drawn forgets its highlight: opened again, it starts
  // with none.
  std::erase_if(menu_highlights_, [this](const auto& entry) {
    return std::none_of(menus_.begin(), menus_.end(), [&](const MenuRecord& m) { return m.id == entry.first; });
  });
  // Whether a menu holds the keys is known only at the end of a frame, after its entries were
  // drawn. A change asks for one more frame; the stored value keeps that from repeating.
  if (const bool held = keys_menu() != nullptr; held != menu_held_keys_) {
    menu_held_keys_ = held;
    refresh();
  }
  // Drop cached trees and element states not used in this frame.
  auto unused = [this](const auto& entry) { return entry.second.frame != frame_; };
  std::erase_if(cached_trees_, unused);
  std::erase_if(element_states_, unused);
  apply_cursor();
  TextSystem::instance().finish_frame();
  drawing_ = false;
  // Asked after drawing_ is cleared and the inputs have registered, so the platform's queries can
  // read the focused input instead of getting the last answers.
  if (std::exchange(input_method_pending_, false))
    if (auto* im = QGuiApplication::inputMethod()) im->update(Qt::ImQueryAll);

  // The frame may have moved elements under a still pointer or away from it.
  notify_hover_changes();
  // The list is taken out first, so a callback that adds another one does not change the list
  // being walked. These run before held input is released, because the fallback of
  // focus_when_drawn() is one of them.
  auto callbacks = std::move(next_frame_callbacks_);
  next_frame_callbacks_.clear();
  for (auto& f : callbacks) f(*this, app_);
  for (auto& f : each_frame_callbacks_) f(*this);
  // The focus has been handed over (to its element, drawn now, or to its
  // fallback): what was typed meanwhile reaches it.
  if (holding_keys()) release_held_input();
  if (animation_requested_) {
    animation_requested_ = false;
    // Set here directly instead of through refresh(), so an animation keeps the pace of Qt's
    // updates even when a prompt frame has been asked for.
    refresh_pending_ = true;
    qt_->update();  // a paint device window paints only what is marked dirty
  }
}

QImage Window::render_to_image() {
  // Rounded up so that a part of a pixel at the edge is not lost: a width of 101 at scale 1.5 is
  // 151.5 and takes 152 pixels.
  QImage img(int(std::ceil(size_.width * scale_)), int(std::ceil(size_.height * scale_)),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale_);
  img.fill(Qt::transparent);
  QPainter p(&img);
  // A complete frame: it rebuilds the window's records and runs the waiting callbacks, just as a
  // paint on the screen does.
  draw(p);
  return img;
}

}  // namespace fw
