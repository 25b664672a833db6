#pragma once
// Windows: one Qt window each, painted with QPainter from the element tree the
// root view renders every frame. A window keeps what outlives frames (focus,
// element states, scroll handles, the active drag and tooltip) and rebuilds
// the rest (layout, hit-test areas, listeners, the dispatch tree) each frame.
// Frames are drawn only when something asks (a notified view, an input event
// that changes what is hovered, an animation frame request): an idle window
// costs nothing.

#include <any>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/app.h"
#include "framework/dispatch.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/keymap.h"
#include "framework/layout.h"
#include "framework/style.h"

class QPainter;
class QImage;
class QWindow;

namespace fw {

class Window;
class QtWindowBridge;

// A view: an entity whose state renders an element tree.
class AnyView {
 public:
  AnyView() = default;
  AnyView(AnyEntity entity, std::function<AnyElement(Window&, App&)> render)
      : entity_(std::move(entity)), render_(std::move(render)) {}
  EntityId entity_id() const { return entity_.id(); }
  const AnyEntity& entity() const { return entity_; }
  explicit operator bool() const { return bool(entity_); }
  AnyElement render(Window& window, App& app) const { return render_(window, app); }
  // A cached view keeps the element tree it rendered and draws it again in
  // later frames until its entity notifies.
  AnyView&& cached() && {
    cached_ = true;
    return std::move(*this);
  }
  bool is_cached() const { return cached_; }
  AnyElement into_element() &&;

 private:
  AnyEntity entity_;
  std::function<AnyElement(Window&, App&)> render_;
  bool cached_ = false;
};

// V::render(Window&, Context<V>&) returns an element (or anything that
// converts into one).
template <class V>
AnyView make_view(const Entity<V>& entity) {
  WeakEntity<V> weak = entity.downgrade();
  return AnyView(entity, [weak](Window& window, App& app) -> AnyElement {
    auto strong = weak.upgrade();
    if (!strong) return empty();
    return app.update(*strong, [&](V& v, Context<V>& cx) { return into_any(v.render(window, cx)); });
  });
}

// The side of a text input that the platform's input methods talk to. All
// ranges are UTF-16 offsets into the input's text.
class InputHandler {
 public:
  struct Range {
    std::size_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
  };
  struct Selection {
    Range range;
    bool reversed = false;  // the caret is at the range's start
  };
  virtual ~InputHandler() = default;
  // The text of a range and the range actually used.
  virtual std::optional<std::pair<std::string, Range>> text_for_range(Range range, Window& window, App& app) = 0;
  virtual std::optional<Selection> selected_text_range(Window& window, App& app) = 0;
  virtual std::optional<Range> marked_text_range(Window& window, App& app) = 0;
  virtual void unmark_text(Window& window, App& app) = 0;
  virtual void replace_text_in_range(std::optional<Range> range, std::string_view text, Window& window, App& app) = 0;
  // `selected` is relative to the start of `text`.
  virtual void replace_and_mark_text_in_range(std::optional<Range> range, std::string_view text,
                                              std::optional<Range> selected, Window& window, App& app) = 0;
  virtual std::optional<Bounds> bounds_for_range(Range range, Window& window, App& app) = 0;
  virtual std::optional<std::size_t> character_index_for_point(Point point, Window& window, App& app) = 0;
};

// Caption roles of elements in a frameless window.
enum class WindowControlArea : std::uint8_t { Drag, Minimize, Maximize, Close };

struct WindowOptions {
  std::string title = "Untitled";
  Size size{1024, 700};
  std::optional<Point> position;  // none: centred on the primary screen
  std::optional<Size> min_size;
  bool frameless = true;  // our own title bar with caption areas
  bool show = true;       // false: offscreen (screenshots and tests)
  std::optional<float> scale_factor;  // none: the screen's
  // The application's identifier, which desktops group and name its windows
  // by: the desktop file name and, on X11, the window class. Application-wide,
  // so the first window that gives one sets it.
  std::optional<std::string> app_id;
};

using HitboxId = std::uint32_t;
struct Hitbox {
  HitboxId id = 0;
  Bounds bounds;  // clipped by the content mask in effect
  bool is_hovered(const Window& window) const;
};

// A painted rectangle: background, per-side borders, per-corner radii.
struct Quad {
  Bounds bounds;
  Corners corner_radii;
  std::optional<Hsla> background;
  Edges<float> border_widths;
  Hsla border_color;
};

// A path for lines and shapes (the commit graph, arrows).
class Path {
 public:
  Path& move_to(Point p);
  Path& line_to(Point p);
  Path& curve_to(Point to, Point control1, Point control2);
  Path& close();
  struct Op {
    enum Kind { Move, Line, Curve, Close } kind;
    Point a, b, c;
  };
  const std::vector<Op>& ops() const { return ops_; }

 private:
  std::vector<Op> ops_;
};

// A handle of a window that stays valid after the window closes.
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const { return id_; }
  // f(Window&): false when the window is gone.
  bool update(const std::function<void(Window&)>& f) const;
  Window* get() const;
  bool operator==(const WindowHandle&) const = default;

 private:
  std::uint64_t id_ = 0;
};

class Window {
 public:
  using MouseListener = std::function<void(const void* event, DispatchPhase, Window&, App&)>;
  using ActionListener = std::function<void(const Action&, DispatchPhase, Window&, App&)>;
  using KeyListener = std::function<void(const KeyDownEvent&, DispatchPhase, Window&, App&)>;

  Window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build_root);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowHandle handle() const { return WindowHandle(id_); }
  App& app() { return app_; }
  const AnyView& root_view() const { return root_; }

  // --- window state ---
  Size viewport_size() const { return size_; }
  float scale_factor() const { return scale_; }
  void set_title(const std::string& title);
  const std::string& title() const { return title_; }
  bool is_maximized() const;
  void minimize();
  void toggle_maximized();
  void close();
  // The guard of the closes the person asks for (the window manager's close
  // and the window's own close control): one that answers false keeps the
  // window open (it may close it later itself). An empty one removes it.
  void set_close_guard(std::function<bool(Window&)> guard) { close_guard_ = std::move(guard); }
  // Whether the person's close may go on: true without a guard.
  bool close_allowed();
  void activate();
  bool is_active() const { return active_; }
  // Resizes (offscreen windows and tests).
  void resize(Size size);

  // --- frames ---
  // Draws a new frame soon.
  void refresh();
  // The next frame of every window is drawn as soon as the events before it
  // are handled, not at Qt's pace of updates (for a change a person waits
  // for).
  static void draw_next_frame_promptly();
  // Draws the next frame after this one (animations).
  void request_animation_frame();
  // Runs f after the current (or next) frame is drawn.
  void on_next_frame(std::function<void(Window&, App&)> f);
  // Runs `f` after every frame from now on, without asking for frames.
  void after_each_frame(std::function<void(Window&)> f) { each_frame_callbacks_.push_back(std::move(f)); }
  // Draws a frame now into the painter (the window paint and screenshots use it).
  void draw(QPainter& painter);
  // Renders a frame offscreen at the window's size and scale.
  QImage render_to_image();
  std::uint64_t frame_count() const { return frame_; }
  // Whether a frame has been asked for and not drawn yet.
  bool frame_requested() const { return refresh_pending_; }

  // --- inherited text style (during all phases) ---
  const TextStyle& text_style() const { return text_styles_.back(); }
  void push_text_style(const TextStyleRefinement& r);
  void pop_text_style();
  float line_height() const { return text_style().line_height_px(); }

  // --- ids and element state ---
  void push_element_id(const ElementId& id);
  void pop_element_id();
  void push_global_id(GlobalElementId id) { id_stack_.push_back(id); }
  // The index of the child whose layout is being requested (ids of elements
  // without an explicit id derive from it).
  std::uint64_t auto_child_index = 0;
  GlobalElementId current_element_id() const { return id_stack_.back(); }
  // State of type S kept for the element while it is rendered in consecutive
  // frames. `init` builds it on first use.
  template <class S>
  S& element_state(GlobalElementId id, const std::function<S()>& init = [] { return S{}; }) {
    return *state_slot<S>(id, [&] { return std::make_shared<S>(init()); });
  }

  template <class S>
  std::shared_ptr<S> element_state_ptr(GlobalElementId id) {
    return state_slot<S>(id, [] { return std::make_shared<S>(); });
  }

  // For tests: while on, each frame keeps the bounds of every div that has an
  // id, by the id's name (the last one laid out wins), so a test can click
  // an element it knows by name.
  void record_element_bounds(bool on) { record_bounds_ = on; }
  std::optional<Bounds> element_bounds(std::string_view name) const {
    auto it = recorded_bounds_.find(std::string(name));
    if (it == recorded_bounds_.end()) return std::nullopt;
    return it->second;
  }
  const std::unordered_map<std::string, Bounds>& recorded_element_bounds() const { return recorded_bounds_; }
  void note_element_bounds(const ElementId& id, Bounds bounds) {
    if (record_bounds_) recorded_bounds_[id.index ? id.name + "#" + std::to_string(*id.index) : id.name] = bounds;
  }

  // --- layout ---
  LayoutEngine& layout_engine() { return layout_; }
  LayoutId request_layout(const LayoutStyle& style, std::vector<LayoutId> children) {
    return layout_.add(style, std::move(children));
  }
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
    return layout_.add_measured(style, std::move(measure));
  }

  // --- prepaint: hit testing, masks, offsets ---
  Hitbox insert_hitbox(Bounds bounds, bool opaque = true);
  // Hitboxes inserted between push and pop count as inside this one (for
  // hovering the enclosing elements of the topmost hitbox).
  void push_hitbox_parent(HitboxId id) { hitbox_stack_.push_back(id); }
  void pop_hitbox_parent() { hitbox_stack_.pop_back(); }
  bool is_hovered(HitboxId id) const;
  // The topmost hitbox under the pointer, or 0.
  HitboxId topmost_hitbox() const { return hovered_.empty() ? 0 : hovered_.front(); }
  void push_content_mask(Bounds mask);
  void pop_content_mask();
  Bounds content_mask() const { return masks_.back(); }
  // Offsets added to children's positions (scrolling).
  void push_element_offset(Point offset);
  void pop_element_offset();
  Point element_offset() const { return offsets_.back(); }
  void set_cursor_style(CursorStyle style, const Hitbox& hitbox);
  void set_window_control_area(const Hitbox& hitbox, WindowControlArea area);
  // Group hover: the named group's hitbox for the subtree being prepainted.
  void push_group_hitbox(std::string_view group, HitboxId id);
  void pop_group_hitbox(std::string_view group);
  std::optional<HitboxId> group_hitbox(std::string_view group) const;

  // --- dispatch tree (built during paint) ---
  void begin_dispatch_node();
  void end_dispatch_node();
  void set_key_context(KeyContext context);
  void set_focus_handle(const FocusHandle& handle);
  void on_action(std::type_index type, ActionListener listener);
  void on_key_down(KeyListener listener);

  // --- focus ---
  void focus(const FocusHandle& handle);
  void blur();
  FocusId focused() const { return focused_; }
  // Gives the focus back to `focus` when an element of the last frame tracks
  // it (its view is still drawn); false, changing nothing, when none does.
  bool refocus(FocusId focus);
  // Gives the focus to `focus`, tracked by an element that the next frame
  // may draw for the first time (a view shown again); when that frame draws
  // no element that tracks it, the focus goes to `fallback` instead. Until
  // that frame has drawn the element that gets the focus, the keys pressed
  // wait for it, and then reach it in the order they came.
  void focus_when_drawn(FocusId focus, const FocusHandle& fallback);
  // Whether keys are waiting for the frame that draws the focused element.
  bool holding_keys() const { return !releasing_held_ && (handing_over_ || !held_input_.empty()); }
  bool focus_contains(FocusId ancestor, FocusId descendant) const;
  // Key contexts from the root to the focused element.
  std::vector<KeyContext> context_stack() const;
  // Key contexts from the root to the element that tracks `focus` in the last
  // frame; none when no element of that frame tracks it.
  std::optional<std::vector<KeyContext>> context_stack_of(FocusId focus) const;
  // Dispatches an action along the focus path, then to the app; true when handled.
  bool dispatch_action(const Action& action);
  // Called by action listeners in the bubble phase to let the action go on.
  void propagate() { propagate_ = true; }

  // --- mouse listeners (registered during paint, for this frame) ---
  template <class E, class F>
  void on_mouse_event(F&& f) {
    mouse_listeners_.push_back(
        {std::type_index(typeid(E)), [f = std::forward<F>(f)](const void* e, DispatchPhase ph, Window& w, App& a) mutable {
           f(*static_cast<const E*>(e), ph, w, a);
         }});
  }
  void stop_propagation() { propagate_ = false; }
  // Escape listeners of this frame, in paint order: Escape without modifiers
  // goes to the last one registered (the topmost popup drawn), whatever holds
  // the focus and before any key binding.
  using EscapeListener = std::function<void(Window&, App&)>;
  void on_escape(EscapeListener listener) { escape_listeners_.push_back(std::move(listener)); }
  // Popup menus: a popup that closes on Escape and on a press outside it is
  // a menu (a panel that only closes on Escape, with fields beside it that
  // take typing, is none), and the clickable elements painted inside it are
  // its entries, in paint order. While the
  // topmost popup is a menu with entries the keys go to it, whatever holds
  // the focus: Down and Up move the highlight through its entries (round
  // from the last to the first), Return chooses the highlighted entry as a
  // click would, and the other keys without Ctrl, Alt or the platform key
  // reach nothing behind it. The pointer moved takes the highlight away; the
  // keys then go on from the entry under it. Div calls these while it paints.
  void begin_menu(GlobalElementId menu);
  void end_menu();
  void add_menu_entry(GlobalElementId entry, const Hitbox& hitbox, std::function<void(Window&, App&)> choose);
  // Whether a menu is being painted (so that its entries are to be added).
  bool painting_menu() const { return !menu_stack_.empty(); }
  // Whether the last frame drawn ended with a menu taking the keys (see
  // above): no input takes typing then, so none shows its caret. A frame
  // that opens or closes such a menu is followed by another, so that the
  // inputs painted before the menu see it.
  bool menu_holds_keys() const { return menu_held_keys_; }
  // Whether `entry` is the highlighted entry of a menu drawn.
  bool is_menu_highlight(GlobalElementId entry) const;
  // Whether the menu being painted has another entry highlighted by the
  // keys than `entry` (which then shows no hover).
  bool menu_highlight_elsewhere(GlobalElementId entry) const;
  // Hover listeners of this frame: each is called when the hitbox's hovered
  // state differs from `reported`, which then takes the new state.
  using HoverListener = std::function<void(bool, Window&, App&)>;
  void on_hover_change(const Hitbox& hitbox, std::shared_ptr<bool> reported, std::vector<HoverListener> fns) {
    hover_listeners_.push_back({hitbox, std::move(reported), std::move(fns)});
  }
  Point mouse_position() const { return mouse_; }
  Modifiers modifiers() const { return modifiers_; }
  // Pressed-button bookkeeping of the window.
  std::optional<MouseButton> pressed_button() const { return pressed_button_; }

  // --- input methods ---
  void handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler);
  InputHandler* focused_input_handler() const;
  void show_character_palette();

  // --- deferred drawing ---
  // Draws `element` after the rest of the frame (above it), laid out at its
  // content size at `origin` (absolute). Higher priorities draw later.
  // The element must live until the end of the frame (it stays owned by the
  // tree that defers it).
  void defer_draw(AnyElement* element, Point origin, int priority);
  // Called where a deferred element is painted in the tree: it is painted
  // later, above everything, but dispatched as part of this place, so the
  // actions and key contexts of its ancestors apply while the focus is in it.
  void note_deferred_place(const AnyElement* element) {
    deferred_places_[element] = dispatch_stack_.empty() ? -1 : dispatch_stack_.back();
  }

  // --- tooltips ---
  using TooltipBuilder = std::function<AnyView(Window&, App&)>;
  // Called during paint by elements with a tooltip whose hitbox is hovered.
  void request_tooltip(GlobalElementId owner, const Hitbox& hitbox, std::shared_ptr<TooltipBuilder> builder);

  // --- drag and drop ---
  struct ActiveDrag {
    std::type_index type = typeid(void);
    std::shared_ptr<void> payload;
    AnyView ghost;
    Point cursor_offset;  // the pointer's offset inside the ghost
    GlobalElementId source = 0;
  };
  void start_drag(ActiveDrag drag);
  const ActiveDrag* active_drag() const { return drag_ ? &*drag_ : nullptr; }
  template <class P>
  const P* drag_payload() const {
    if (!drag_ || drag_->type != std::type_index(typeid(P))) return nullptr;
    return static_cast<const P*>(drag_->payload.get());
  }
  void end_drag() { drag_.reset(); refresh(); }

  // --- painting (during paint) ---
  QPainter& painter() { return *painter_; }
  void paint_quad(const Quad& quad);
  void paint_shadows(Bounds bounds, Corners radii, const std::vector<BoxShadow>& shadows);
  void paint_path_stroke(const Path& path, float width, Hsla color);
  void paint_path_fill(const Path& path, Hsla color);
  // Paints an SVG asset as a mask tinted with the colour.
  void paint_svg(Bounds bounds, std::string_view path, Hsla color);
  void push_opacity(float opacity);
  void pop_opacity();
  float opacity() const { return opacity_; }

  // --- views rendered this frame (for notify) ---
  void mark_view_rendered(EntityId id) { rendered_views_.insert(id); }
  // The element tree a cached view rendered, when it has not notified since.
  std::shared_ptr<AnyElement> cached_tree(EntityId id);
  void store_cached_tree(EntityId id, std::shared_ptr<AnyElement> tree);
  void mark_view_dirty(EntityId id) { dirty_views_.insert(id); }
  bool rendered_view(EntityId id) const { return rendered_views_.contains(id); }

  // --- event entry points (the Qt window and tests call these) ---
  void handle_mouse_down(MouseDownEvent e);
  void handle_mouse_up(MouseUpEvent e);
  void handle_mouse_move(MouseMoveEvent e);
  void handle_scroll_wheel(ScrollWheelEvent e);
  void handle_mouse_exited();
  bool handle_key_down(const KeyDownEvent& e);
  void handle_active_changed(bool active);
  // The held modifier keys changed (a modifier key alone pressed or released).
  void handle_modifiers_changed(Modifiers modifiers);
  // f(active, Window&, App&) each time the window becomes active or inactive.
  Subscription observe_activation(std::function<void(bool, Window&, App&)> f);
  // f(modifiers, Window&, App&) each time the held modifier keys change.
  Subscription observe_modifiers(std::function<void(Modifiers, Window&, App&)> f);
  // The cursor the frame asked for at the pointer.
  CursorStyle cursor_style() const { return cursor_; }
  // The caption area under a point (last frame), if any.
  std::optional<WindowControlArea> control_area_at(Point p) const;

  QtWindowBridge* qt_window() const { return qt_.get(); }
  // The Qt window (parent of prompts and dialogs).
  QWindow* qwindow() const;

 private:
  friend class QtWindowBridge;
  friend class FocusHandle;
  struct HitboxRecord {
    Bounds bounds;
    HitboxId parent;
    bool opaque;
    bool inert = false;  // never hovered (a tooltip's)
  };
  struct DispatchNode {
    int parent = -1;
    FocusId focus = 0;
    std::optional<KeyContext> context;
    std::vector<std::pair<std::type_index, ActionListener>> actions;
    std::vector<KeyListener> keys;
  };
  struct StateEntry {
    std::shared_ptr<void> value;
    std::uint64_t frame;
  };
  std::unordered_map<const AnyElement*, int> deferred_places_;  // dispatch node of each deferred element's place
  struct Deferred {
    AnyElement* element;
    Point origin;
    int priority;
    std::size_t order;
    std::vector<TextStyle> text_styles;
    GlobalElementId id;
  };
  struct TooltipState {
    GlobalElementId owner = 0;
    std::shared_ptr<TooltipBuilder> builder;
    Point anchor;
    bool visible = false;
    std::uint64_t serial = 0;
  };

  // The state of type S kept for element `id`, made by make() on first use,
  // and marked as used in this frame.
  template <class S, class Make>
  std::shared_ptr<S> state_slot(GlobalElementId id, Make make) {
    std::uint64_t key = id ^ (std::hash<std::type_index>()(typeid(S)) * 0x9E3779B97F4A7C15ull);
    auto it = element_states_.find(key);
    if (it == element_states_.end()) it = element_states_.emplace(key, StateEntry{make(), frame_}).first;
    it->second.frame = frame_;
    return std::static_pointer_cast<S>(it->second.value);
  }
  void begin_frame();
  void compute_hover();
  template <class E>
  void dispatch_mouse(const E& e);
  // The last dispatch node that tracks the focus handle, or -1.
  int dispatch_node_of(FocusId focus) const;
  std::vector<int> focus_path() const;
  void apply_cursor();
  void paint_overlay_root(AnyElement& element, Point origin);
  // The platform's input method is told that the focused input changed
  // after the current update (it reads the input back at once, and a focus
  // change usually comes from inside an update of that very input) and, when
  // a frame is on its way, once that frame has drawn the input.
  void input_method_changed();
  void tell_input_method();
  bool input_method_pending_ = false;
  // A focus hand-over waits for the next frame: the keys and input method
  // text that come meanwhile are held, in order, and handled once it is
  // drawn (a key handled then that hands the focus over again holds the
  // rest until the frame after).
  bool handing_over_ = false;
  bool releasing_held_ = false;
  std::deque<std::function<void()>> held_input_;
  void hold_input(std::function<void()> input);
  void release_held_input();

  App& app_;
  std::uint64_t id_;
  std::unique_ptr<QtWindowBridge> qt_;
  std::function<AnyView(Window&, App&)> build_root_;
  AnyView root_;
  std::string title_;
  Size size_;
  float scale_ = 1;
  std::optional<float> forced_scale_;
  bool active_ = false;
  bool frameless_ = true;
  bool drawing_ = false;
  bool tooltip_seen_ = false;
  bool animation_requested_ = false;
  bool refresh_pending_ = false;
  void draw_promptly();
  std::uint64_t frame_ = 0;
  std::vector<std::function<void(Window&, App&)>> next_frame_callbacks_;
  std::vector<std::function<void(Window&)>> each_frame_callbacks_;
  std::function<bool(Window&)> close_guard_;

  LayoutEngine layout_;
  std::vector<TextStyle> text_styles_;
  std::vector<GlobalElementId> id_stack_;
  std::unordered_map<std::uint64_t, StateEntry> element_states_;
  bool record_bounds_ = false;
  bool inert_hitboxes_ = false;  // hitboxes inserted now are never hovered
  std::unordered_map<std::string, Bounds> recorded_bounds_;

  std::vector<HitboxRecord> hitboxes_;  // index = id - 1
  std::vector<HitboxId> hitbox_stack_;
  std::vector<HitboxId> hovered_;  // topmost first
  std::vector<Bounds> masks_;
  std::vector<Point> offsets_;
  std::vector<std::pair<HitboxId, CursorStyle>> cursor_requests_;
  std::vector<std::pair<HitboxRecord, WindowControlArea>> control_areas_;
  std::unordered_map<std::string, std::vector<HitboxId>> groups_;
  CursorStyle cursor_ = CursorStyle::Arrow;

  std::vector<DispatchNode> dispatch_nodes_;
  std::vector<int> dispatch_stack_;
  FocusId focused_ = 0;
  bool propagate_ = true;

  struct MouseListenerRecord {
    std::type_index type;
    MouseListener listener;
  };
  std::vector<MouseListenerRecord> mouse_listeners_;
  struct HoverRecord {
    Hitbox hitbox;
    std::shared_ptr<bool> reported;
    std::vector<HoverListener> fns;
  };
  std::vector<HoverRecord> hover_listeners_;
  std::vector<EscapeListener> escape_listeners_;
  struct MenuEntry {
    GlobalElementId id = 0;
    HitboxId hitbox = 0;
    std::function<void(Window&, App&)> choose;
  };
  struct MenuRecord {
    GlobalElementId id = 0;
    std::size_t escape = 0;  // its Escape listener's place in escape_listeners_
    std::vector<MenuEntry> entries;
  };
  std::vector<MenuRecord> menus_;     // this frame's, in paint order
  std::vector<std::size_t> menu_stack_;  // the menus being painted
  // The highlighted entry of each menu, kept while the menu is drawn.
  std::unordered_map<GlobalElementId, GlobalElementId> menu_highlights_;
  // The menu that takes the keys in this frame: the topmost popup, when it
  // is a menu with entries.
  const MenuRecord* keys_menu() const;
  bool menu_held_keys_ = false;
  // The keys an open menu takes; true when it took this one.
  bool handle_menu_key(const KeyDownEvent& e);
  void notify_hover_changes();
  Point mouse_;
  bool mouse_inside_ = false;
  Modifiers modifiers_;
  std::optional<MouseButton> pressed_button_;
  struct ClickTracker {
    Point position;
    std::uint64_t time_ms = 0;
    MouseButton button = MouseButton::Left;
    int count = 0;
  } click_;

  std::unordered_map<FocusId, std::shared_ptr<InputHandler>> input_handlers_;
  std::vector<Deferred> deferred_;
  TooltipState tooltip_;
  std::optional<ActiveDrag> drag_;
  std::unordered_set<EntityId> rendered_views_;
  std::unordered_set<EntityId> dirty_views_, frame_dirty_views_;
  struct CachedTree {
    std::shared_ptr<AnyElement> tree;
    std::uint64_t frame;
  };
  std::unordered_map<EntityId, CachedTree> cached_trees_;

  std::uint64_t next_observer_ = 1;
  std::map<std::uint64_t, std::function<void(bool, Window&, App&)>> activation_observers_;
  std::map<std::uint64_t, std::function<void(Modifiers, Window&, App&)>> modifier_observers_;

  QPainter* painter_ = nullptr;
  float opacity_ = 1;
  std::vector<float> opacity_stack_;
};

// Opens a window; `build_root` makes its root view (called once).
WindowHandle open_window(App& app, WindowOptions options, std::function<AnyView(Window&, App&)> build_root);
// Every open window.
std::vector<WindowHandle> windows();
// Qt's cursor shape for a style.
int qt_cursor_shape(CursorStyle style);

}  // namespace fw
