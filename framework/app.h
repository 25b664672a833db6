#pragma once
// The application: owns every entity (typed state with a non-zero 64-bit id),
// the globals, the application-wide action handlers and the executors.
//
// Entities are reached through handles. `Entity<T>` is strong: the entity lives
// while a strong handle exists. `WeakEntity<T>` does not keep it alive. State is
// touched only through `update` (mutable, with a `Context<T>`) and `read`
// (const). Effects of an update (events, notifications, deferred calls,
// releases) are queued and run after the outermost update returns, in order.
//
// Everything here runs on the UI thread; handles may be copied and dropped on
// any thread.
//
// The framework's namespace is `fw`. Hooks for the window side: on_notify_any
// (request a frame for windows that show a notified entity),
// set_window_dispatcher (menu items and dispatch_action go through the focused
// window), dispatch_app_action (the last step of dispatch), keymap() with
// match_keystroke (keymap.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/panic.h"
#include "framework/actions.h"
#include "framework/executor.h"
#include "framework/keymap.h"
#include "framework/task.h"

namespace fw {

using EntityId = std::uint64_t;

class App;
template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

namespace detail {

// Handles tell the app about dropped entities through this queue, which
// outlives the app (a handle may be dropped after it).
struct DropQueue {
  std::mutex mutex;
  std::vector<EntityId> dropped;
  std::function<void()> wake;  // asks the UI thread to flush; empty once the app is gone
  void push(EntityId id) {
    std::function<void()> w;
    {
      std::lock_guard l(mutex);
      dropped.push_back(id);
      w = wake;
    }
    if (w) w();
  }
};

// The control block of one entity; the strong count is the shared_ptr's.
struct EntityRef {
  EntityRef(EntityId i, std::type_index t, std::shared_ptr<DropQueue> q) : id(i), type(t), queue(std::move(q)) {}
  ~EntityRef() { queue->push(id); }
  EntityId id;
  std::type_index type;
  std::shared_ptr<DropQueue> queue;
};

struct AnyBox {
  virtual ~AnyBox() = default;
  virtual void* get() = 0;
};
template <class T>
struct Box final : AnyBox {
  template <class... A>
  explicit Box(A&&... a) : value(std::forward<A>(a)...) {}
  void* get() override { return &value; }
  T value;
};

// Identifies a registered callback so a Subscription can remove it.
struct SubscriptionKey {
  enum Kind : std::uint8_t { Event, Observe, Release, Global, Notify, Action, Quit };
  Kind kind;
  EntityId entity;       // emitter / observed / released entity; 0 when none
  std::type_index type;  // event or global type; typeid(void) when none
  std::uint64_t serial;
};

}  // namespace detail

// A registered callback (subscription, observer, hook). Dropping it removes the
// callback; `detach()` keeps the callback for as long as the entities it
// involves live (or for the app's life).
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& o) noexcept : unsubscribe_(std::exchange(o.unsubscribe_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      unsubscribe_ = std::exchange(o.unsubscribe_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void detach() { unsubscribe_ = nullptr; }
  void reset() {
    if (auto f = std::exchange(unsubscribe_, nullptr)) f();
  }
  explicit operator bool() const { return unsubscribe_ != nullptr; }

 private:
  std::function<void()> unsubscribe_;
};

// A strong handle of any type.
class AnyEntity {
 public:
  AnyEntity() = default;
  explicit AnyEntity(std::shared_ptr<detail::EntityRef> ref) : ref_(std::move(ref)) {}

  EntityId id() const { return ref_ ? ref_->id : 0; }
  std::type_index type() const { return ref_ ? ref_->type : std::type_index(typeid(void)); }
  explicit operator bool() const { return ref_ != nullptr; }
  bool operator==(const AnyEntity& o) const { return id() == o.id(); }

  template <class T>
  std::optional<Entity<T>> downcast() const;

  const std::shared_ptr<detail::EntityRef>& ref() const { return ref_; }

 protected:
  std::shared_ptr<detail::EntityRef> ref_;
};

// A weak handle of any type.
class AnyWeakEntity {
 public:
  AnyWeakEntity() = default;
  explicit AnyWeakEntity(const AnyEntity& e) : ref_(e.ref()), id_(e.id()) {}
  EntityId id() const { return id_; }
  std::optional<AnyEntity> upgrade() const {
    if (auto r = ref_.lock()) return AnyEntity(std::move(r));
    return std::nullopt;
  }
  bool operator==(const AnyWeakEntity& o) const { return id_ == o.id_; }

 private:
  std::weak_ptr<detail::EntityRef> ref_;
  EntityId id_ = 0;
};

template <class T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntityRef> ref) : AnyEntity(std::move(ref)) {}

  WeakEntity<T> downgrade() const { return WeakEntity<T>(*this); }

  // f(T&, Context<T>&) -> R
  template <class F>
  decltype(auto) update(App& app, F&& f) const;
  const T& read(const App& app) const;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(const Entity<T>& e) : ref_(e.ref()), id_(e.id()) {}

  EntityId id() const { return id_; }
  std::optional<Entity<T>> upgrade() const {
    if (auto r = ref_.lock()) return Entity<T>(std::move(r));
    return std::nullopt;
  }
  bool is_alive() const { return !ref_.expired(); }
  bool operator==(const WeakEntity& o) const { return id_ == o.id_; }

  // Updates the entity when it still lives: f's result (or true for void f),
  // or nullopt when it is gone.
  template <class F>
  auto update(App& app, F&& f) const;

 private:
  std::weak_ptr<detail::EntityRef> ref_;
  EntityId id_ = 0;
};

// Where the framework finds assets (icons) by path. Bytes live as long as
// the source.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The asset's bytes; nothing (not an error) for an unknown path.
  virtual Result<std::optional<std::span<const std::byte>>> load(std::string_view path) const = 0;
  virtual Result<std::vector<std::string>> list(std::string_view path) const = 0;
};

// The application. One per process; created on the UI thread.
class App {
 public:
  // Creates the Qt application when none exists yet (offscreen in tests when
  // QT_QPA_PLATFORM says so).
  App();
  App(int& argc, char** argv);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The asset source given at creation (or set before the first window).
  void set_asset_source(std::shared_ptr<const AssetSource> source) { assets_ = std::move(source); }
  const AssetSource* asset_source() const { return assets_.get(); }
  // The asset's bytes; nothing without a source, for unknown paths and on a
  // failed load.
  std::optional<std::span<const std::byte>> load_asset(std::string_view path) const {
    if (!assets_) return std::nullopt;
    auto r = assets_->load(path);
    if (!r) return std::nullopt;
    return *r;
  }

  // Runs `on_launch` once the event loop has started, then the loop until quit.
  // Returns the event loop's exit code.
  int run(std::function<void(App&)> on_launch);
  // Runs the quit hooks, then ends the event loop.
  void quit();
  // Registers a hook run by quit(), before the loop ends.
  Subscription on_quit(std::function<void(App&)> hook);

  // --- entities ---
  // build(Context<T>&) -> T. The context may subscribe, spawn and so on while
  // the entity is being created.
  template <class T, class F>
  Entity<T> new_entity(F&& build);
  // Convenience: an entity from a value.
  template <class T>
  Entity<T> insert_entity(T value) {
    return new_entity<T>([&](Context<T>&) { return std::move(value); });
  }
  template <class T, class F>
  decltype(auto) update(const Entity<T>& e, F&& f);
  template <class T>
  const T& read(const Entity<T>& e) const;
  // True while the entity's state exists (it may have no strong handle left
  // and be waiting for release).
  bool contains(EntityId id) const { return entities_.contains(id); }
  // A strong handle for an id, while some strong handle exists.
  std::optional<AnyEntity> entity_by_id(EntityId id) const;
  std::size_t entity_count() const { return entities_.size(); }

  // Marks the entity's views for re-render. Coalesced: several notifies before
  // the effects are flushed reach observers and notify hooks once.
  void notify(EntityId id);
  // Called once per notified entity when effects are flushed; the window side
  // uses it to request a frame for the windows showing that entity.
  Subscription on_notify_any(std::function<void(EntityId)> hook);

  // Events: delivered after the emitting update, in emission order.
  template <class E>
  void emit(EntityId emitter, E event);
  // f(const Entity<U>& emitter, const E& event, App&)
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& f);
  // f(const Entity<U>& observed, App&), after the entity notifies.
  template <class U, class F>
  Subscription observe(const Entity<U>& observed, F&& f);
  // The same for an entity whose type the caller does not know: f(const E&,
  // App&) and f(App&).
  template <class E>
  Subscription subscribe_any(const AnyEntity& emitter, std::function<void(const E&, App&)> f);
  Subscription observe_any(const AnyEntity& observed, std::function<void(App&)> f);
  // f(App&) when the entity is released (its last strong handle dropped).
  Subscription on_release(EntityId id, std::function<void(App&)> f);
  // Runs f(App&) when effects are flushed (after the current update).
  void defer(std::function<void(App&)> f);

  // --- globals: one value per type ---
  template <class G>
  void set_global(G value);
  template <class G>
  G& global();
  template <class G>
  const G& global() const;
  template <class G>
  G* try_global();
  template <class G>
  bool has_global() const {
    return globals_.contains(std::type_index(typeid(G)));
  }
  // f(G&, App&) -> R; observers run after.
  template <class G, class F>
  decltype(auto) update_global(F&& f);
  // f(App&) after set_global / update_global of G.
  template <class G>
  Subscription observe_global(std::function<void(App&)> f);

  // --- actions ---
  // Application-wide handler for actions of type A: f(const A&, App&). It runs
  // after dispatch along the focus path has bubbled out of the root view.
  template <class A, class F>
  Subscription on_action(F&& f);
  // Offers an action to the application-wide handlers; false when none exists.
  bool dispatch_app_action(const Action& action);
  // Dispatches an action as a key binding or menu item would: through the
  // window dispatcher (focus path, then app handlers) when one is installed,
  // else to the app handlers.
  void dispatch_action(const Action& action);
  // The window side installs this: dispatches along the focused window's focus
  // path; returns whether the action was handled.
  void set_window_dispatcher(std::function<bool(const Action&)> dispatcher);
  // Whether a handler (app-wide) exists for the action's type.
  bool has_app_action_handler(std::type_index type) const;

  // The application's key bindings (the window matches key presses against
  // them). Later calls take precedence among bindings of equal standing.
  void bind_keys(std::vector<KeyBinding> bindings) { keymap_.add_bindings(std::move(bindings)); }
  Keymap& keymap() { return keymap_; }
  const Keymap& keymap() const { return keymap_; }

  // --- executors and tasks ---
  ForegroundExecutor& foreground() { return *foreground_; }
  BackgroundExecutor& background() { return *background_; }
  // Starts a foreground task: f(App&) -> Task<R>, typically a lambda
  // coroutine. The task keeps f (and so its captures) alive while it runs.
  template <class F>
  auto spawn(F&& f) {
    return detail::run_owned(std::forward<F>(f), *this);
  }
  // Runs a job on the thread pool; the task completes on the UI thread.
  template <class F>
  auto background_spawn(F&& f) {
    return background_->spawn(std::forward<F>(f));
  }
  // Runs effects that are waiting (normally done after each update and from
  // the event loop).
  void flush_effects();
  // Runs the event loop until the task completes; for tests and start-up.
  template <class T>
  T block_on(Task<T> task);
  // Runs the event loop until `done()` is true.
  void run_until(const std::function<bool()>& done);
  // The same with a deadline, for tests: true when `done()` became true
  // before `timeout` passed, so a wait that never ends fails instead of hanging.
  [[nodiscard]] bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // The app of the current process, or null.
  static App* current();

  // --- internals used by Context and handles ---
  struct Lease {
    EntityId id;
    std::unique_ptr<detail::AnyBox> box;
  };
  Lease lease(EntityId id, std::source_location where = std::source_location::current());
  void end_lease(Lease lease);
  void begin_update() { ++update_depth_; }
  void end_update();
  // True while an update (or an action, a hook or the launch) runs: some
  // entity may be leased out, so code that reaches entities it does not know
  // (the platform's input-method queries) waits or answers without them.
  bool is_updating() const { return update_depth_ > 0; }
  template <class T>
  Entity<T> reserve_entity();

 private:
  friend class AppTestAccess;
  void init();
  void run_quit_hooks();
  void process_drops();
  void release_entity(EntityId id);
  std::uint64_t next_serial() { return ++serial_; }
  Subscription add_callback(detail::SubscriptionKey key);

  struct EventHandler {
    std::uint64_t serial;
    std::type_index type;
    // (emitter handle, payload)
    std::function<void(const AnyEntity&, const void*)> call;
  };
  struct Observer {
    std::uint64_t serial;
    std::function<void(const AnyEntity&)> call;
  };
  struct Hook {
    std::uint64_t serial;
    std::function<void(App&)> call;
  };
  struct NotifyHook {
    std::uint64_t serial;
    std::function<void(EntityId)> call;
  };
  struct ActionHandler {
    std::uint64_t serial;
    std::type_index type;
    std::function<void(const Action&)> call;
  };
  struct Effect {
    enum Kind { Notify, Emit, Defer, GlobalChanged } kind;
    EntityId entity = 0;
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> payload;
    std::function<void(App&)> fn;
  };

  std::shared_ptr<detail::DropQueue> drops_;
  std::shared_ptr<const AssetSource> assets_;
  std::unique_ptr<ForegroundExecutor> foreground_;
  std::unique_ptr<BackgroundExecutor> background_;
  struct QtState;
  std::unique_ptr<QtState> qt_;

  std::atomic<std::uint64_t> next_id_{1};
  std::uint64_t serial_ = 0;
  // A present key with a null box: leased out for an update.
  std::unordered_map<EntityId, std::unique_ptr<detail::AnyBox>> entities_;
  std::unordered_map<EntityId, std::weak_ptr<detail::EntityRef>> refs_;
  std::unordered_map<EntityId, std::vector<EventHandler>> event_handlers_;
  std::unordered_map<EntityId, std::vector<Observer>> observers_;
  std::unordered_map<EntityId, std::vector<Hook>> release_hooks_;
  std::unordered_map<std::type_index, std::unique_ptr<detail::AnyBox>> globals_;
  std::unordered_map<std::type_index, std::vector<Hook>> global_observers_;
  std::vector<NotifyHook> notify_hooks_;
  std::vector<ActionHandler> action_handlers_;
  std::vector<Hook> quit_hooks_;
  std::function<bool(const Action&)> window_dispatcher_;
  Keymap keymap_;

  std::deque<Effect> effects_;
  std::unordered_set<EntityId> pending_notify_;
  int update_depth_ = 0;
  bool flushing_ = false;
  bool flush_posted_ = false;
  bool quitting_ = false;
};

// The context of an update of (or the creation of) entity T.
template <class T>
class Context {
 public:
  Context(App& app, Entity<T> self) : app_(app), self_(std::move(self)) {}

  App& app() { return app_; }
  EntityId entity_id() const { return self_.id(); }
  const Entity<T>& entity() const { return self_; }
  WeakEntity<T> weak_entity() const { return self_.downgrade(); }

  // Marks this entity's views for re-render.
  void notify() { app_.notify(self_.id()); }
  // Emits an event from this entity.
  template <class E>
  void emit(E event) {
    app_.emit<E>(self_.id(), std::move(event));
  }

  // f(T& self, const Entity<U>& emitter, const E& event, Context<T>&). The
  // handler is skipped once this entity is gone.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& emitter, F&& f) {
    WeakEntity<T> me = weak_entity();
    return app_.subscribe<E>(emitter, [me, f = std::forward<F>(f)](const Entity<U>& from, const E& ev, App& app) mutable {
      me.update(app, [&](T& self, Context<T>& cx) { f(self, from, ev, cx); });
    });
  }
  // f(T& self, const Entity<U>& observed, Context<T>&)
  template <class U, class F>
  Subscription observe(const Entity<U>& observed, F&& f) {
    WeakEntity<T> me = weak_entity();
    return app_.observe(observed, [me, f = std::forward<F>(f)](const Entity<U>& e, App& app) mutable {
      me.update(app, [&](T& self, Context<T>& cx) { f(self, e, cx); });
    });
  }
  // f(T& self, Context<T>&) after set_global / update_global of G.
  template <class G, class F>
  Subscription observe_global(F&& f) {
    WeakEntity<T> me = weak_entity();
    return app_.observe_global<G>([me, f = std::forward<F>(f)](App& app) mutable {
      me.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  // f(T& self, App&) just before this entity's state is destroyed.
  template <class F>
  void on_release(F&& f) {
    EntityId id = self_.id();
    app_.on_release(id, [id, f = std::forward<F>(f)](App& app) mutable {
      // The state is still there while release hooks run.
      auto lease = app.lease(id);
      f(*static_cast<T*>(lease.box->get()), app);
      app.end_lease(std::move(lease));
    }).detach();
  }
  // f(T& self, Context<T>&) after the current update, when this entity lives.
  template <class F>
  void defer(F&& f) {
    WeakEntity<T> me = weak_entity();
    app_.defer([me, f = std::forward<F>(f)](App& app) mutable {
      me.update(app, [&](T& self, Context<T>& cx) { f(self, cx); });
    });
  }
  // Starts a foreground task: f(WeakEntity<T>, App&) -> Task<R>. Keep the
  // returned task (in the entity) to tie its life to the entity's, or detach it.
  // The task keeps f (and so its captures) alive while it runs.
  template <class F>
  auto spawn(F&& f) {
    return detail::run_owned(std::forward<F>(f), weak_entity(), app_);
  }

  // Forwarded app operations.
  template <class U, class F>
  Entity<U> new_entity(F&& build) {
    return app_.new_entity<U>(std::forward<F>(build));
  }
  template <class U, class F>
  decltype(auto) update(const Entity<U>& e, F&& f) {
    return app_.update(e, std::forward<F>(f));
  }
  template <class U>
  const U& read(const Entity<U>& e) const {
    return app_.read(e);
  }
  template <class G>
  G& global() {
    return app_.global<G>();
  }
  template <class G>
  G* try_global() {
    return app_.try_global<G>();
  }
  template <class G>
  void set_global(G value) {
    app_.set_global<G>(std::move(value));
  }
  template <class G, class F>
  decltype(auto) update_global(F&& f) {
    return app_.update_global<G>(std::forward<F>(f));
  }
  operator App&() { return app_; }

 private:
  App& app_;
  Entity<T> self_;
};

// ---------------------------------------------------------------------------
// Template bodies.

template <class T>
std::optional<Entity<T>> AnyEntity::downcast() const {
  if (!ref_ || ref_->type != std::type_index(typeid(T))) return std::nullopt;
  return Entity<T>(ref_);
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  return app.update(*this, std::forward<F>(f));
}

template <class T>
const T& Entity<T>::read(const App& app) const {
  return app.read(*this);
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& f) const {
  using R = std::invoke_result_t<F, T&, Context<T>&>;
  auto strong = upgrade();
  if constexpr (std::is_void_v<R>) {
    if (!strong || !app.contains(id_)) return false;
    app.update(*strong, std::forward<F>(f));
    return true;
  } else {
    if (!strong || !app.contains(id_)) return std::optional<R>();
    return std::optional<R>(app.update(*strong, std::forward<F>(f)));
  }
}

template <class T>
Entity<T> App::reserve_entity() {
  EntityId id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto ref = std::make_shared<detail::EntityRef>(id, std::type_index(typeid(T)), drops_);
  refs_[id] = ref;
  return Entity<T>(std::move(ref));
}

template <class T, class F>
Entity<T> App::new_entity(F&& build) {
  Entity<T> e = reserve_entity<T>();
  entities_[e.id()] = nullptr;  // leased while it is being built
  begin_update();
  {
    Context<T> cx(*this, e);
    auto box = std::make_unique<detail::Box<T>>(std::forward<F>(build)(cx));
    entities_[e.id()] = std::move(box);
  }
  end_update();
  return e;
}

template <class T, class F>
decltype(auto) App::update(const Entity<T>& e, F&& f) {
  if (!e) panic("update of an empty entity handle");
  using R = std::invoke_result_t<F, T&, Context<T>&>;
  Lease l = lease(e.id());
  begin_update();
  struct Restore {
    App& app;
    Lease& l;
    ~Restore() {
      app.end_lease(std::move(l));
      app.end_update();
    }
  };
  Context<T> cx(*this, e);
  T& value = *static_cast<T*>(l.box->get());
  if constexpr (std::is_void_v<R>) {
    Restore r{*this, l};
    std::forward<F>(f)(value, cx);
  } else if constexpr (std::is_reference_v<R>) {
    static_assert(!std::is_reference_v<R>, "update must return a value, not a reference into the entity");
  } else {
    Restore r{*this, l};
    return R(std::forward<F>(f)(value, cx));
  }
}

template <class T>
const T& App::read(const Entity<T>& e) const {
  auto it = entities_.find(e.id());
  if (it == entities_.end()) panic("read of a released entity");
  if (!it->second) panic("read of an entity while it is being updated");
  return *static_cast<const T*>(it->second->get());
}

template <class E>
void App::emit(EntityId emitter, E event) {
  Effect ef{Effect::Emit, emitter, std::type_index(typeid(E)), std::make_shared<E>(std::move(event)), nullptr};
  effects_.push_back(std::move(ef));
  if (update_depth_ == 0) flush_effects();
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& emitter, F&& f) {
  std::uint64_t serial = next_serial();
  EntityId id = emitter.id();
  event_handlers_[id].push_back(EventHandler{
      serial, std::type_index(typeid(E)),
      [this, f = std::forward<F>(f)](const AnyEntity& from, const void* payload) mutable {
        f(*from.downcast<U>(), *static_cast<const E*>(payload), *this);
      }});
  return add_callback({detail::SubscriptionKey::Event, id, std::type_index(typeid(E)), serial});
}

template <class E>
Subscription App::subscribe_any(const AnyEntity& emitter, std::function<void(const E&, App&)> f) {
  std::uint64_t serial = next_serial();
  EntityId id = emitter.id();
  event_handlers_[id].push_back(EventHandler{serial, std::type_index(typeid(E)),
                                             [this, f = std::move(f)](const AnyEntity&, const void* payload) mutable {
                                               f(*static_cast<const E*>(payload), *this);
                                             }});
  return add_callback({detail::SubscriptionKey::Event, id, std::type_index(typeid(E)), serial});
}

inline Subscription App::observe_any(const AnyEntity& observed, std::function<void(App&)> f) {
  std::uint64_t serial = next_serial();
  EntityId id = observed.id();
  observers_[id].push_back(Observer{serial, [this, f = std::move(f)](const AnyEntity&) mutable { f(*this); }});
  return add_callback({detail::SubscriptionKey::Observe, id, std::type_index(typeid(void)), serial});
}

template <class U, class F>
Subscription App::observe(const Entity<U>& observed, F&& f) {
  std::uint64_t serial = next_serial();
  EntityId id = observed.id();
  observers_[id].push_back(Observer{serial, [this, f = std::forward<F>(f)](const AnyEntity& e) mutable {
                                      f(*e.downcast<U>(), *this);
                                    }});
  return add_callback({detail::SubscriptionKey::Observe, id, std::type_index(typeid(void)), serial});
}

template <class G>
void App::set_global(G value) {
  auto key = std::type_index(typeid(G));
  globals_[key] = std::make_unique<detail::Box<G>>(std::move(value));
  effects_.push_back(Effect{Effect::GlobalChanged, 0, key, nullptr, nullptr});
  if (update_depth_ == 0) flush_effects();
}

template <class G>
G& App::global() {
  G* g = try_global<G>();
  if (!g) panic("no global of this type");
  return *g;
}

template <class G>
const G& App::global() const {
  auto it = globals_.find(std::type_index(typeid(G)));
  if (it == globals_.end()) panic("no global of this type");
  return *static_cast<const G*>(it->second->get());
}

template <class G>
G* App::try_global() {
  auto it = globals_.find(std::type_index(typeid(G)));
  if (it == globals_.end()) return nullptr;
  return static_cast<G*>(it->second->get());
}

template <class G, class F>
decltype(auto) App::update_global(F&& f) {
  auto key = std::type_index(typeid(G));
  G& g = global<G>();
  begin_update();
  effects_.push_back(Effect{Effect::GlobalChanged, 0, key, nullptr, nullptr});
  struct End {
    App& app;
    ~End() { app.end_update(); }
  } end{*this};
  return std::forward<F>(f)(g, *this);
}

template <class G>
Subscription App::observe_global(std::function<void(App&)> f) {
  auto key = std::type_index(typeid(G));
  std::uint64_t serial = next_serial();
  global_observers_[key].push_back(Hook{serial, std::move(f)});
  return add_callback({detail::SubscriptionKey::Global, 0, key, serial});
}

template <class A, class F>
Subscription App::on_action(F&& f) {
  std::uint64_t serial = next_serial();
  action_handlers_.push_back(ActionHandler{serial, std::type_index(typeid(A)),
                                           [this, f = std::forward<F>(f)](const Action& a) mutable {
                                             f(static_cast<const A&>(a), *this);
                                           }});
  return add_callback({detail::SubscriptionKey::Action, 0, std::type_index(typeid(A)), serial});
}

template <class T>
T App::block_on(Task<T> task) {
  run_until([&] { return task.is_ready(); });
  return std::move(task).take();
}

}  // namespace fw
