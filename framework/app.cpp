#include "framework/app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace fw {

namespace {
App* g_app = nullptr;
int g_argc = 1;
char g_arg0[] = "vantrel";
char* g_argv[] = {g_arg0, nullptr};

template <class V>
void erase_serial(V& v, std::uint64_t serial) {
  std::erase_if(v, [&](const auto& h) { return h.serial == serial; });
}
// Removes the callback `serial` from the list kept under `key`.
template <class M, class K>
void erase_serial_at(M& map, const K& key, std::uint64_t serial) {
  if (auto it = map.find(key); it != map.end()) erase_serial(it->second, serial);
}
template <class V>
bool has_serial(const V& v, std::uint64_t serial) {
  return std::any_of(v.begin(), v.end(), [&](const auto& h) { return h.serial == serial; });
}
// Calls f for each callback kept under `key` when the call starts, skipping
// the ones an earlier call removed.
template <class M, class K, class F>
void call_live(M& map, const K& key, F f) {
  auto it = map.find(key);
  if (it == map.end()) return;
  auto list = it->second;
  for (auto& h : list) {
    auto cur = map.find(key);
    if (cur == map.end() || !has_serial(cur->second, h.serial)) continue;
    f(h);
  }
}
}  // namespace

struct App::QtState {
  std::unique_ptr<QApplication> owned;
  std::unique_ptr<QObject> context;  // receiver of application signals
};

App::App() : App(g_argc, g_argv) {}

App::App(int& argc, char** argv) : drops_(std::make_shared<detail::DropQueue>()), qt_(std::make_unique<QtState>()) {
  if (g_app) panic("a second App in one process");
  if (!QCoreApplication::instance()) qt_->owned = std::make_unique<QApplication>(argc, argv);
  g_app = this;
  init();
}

void App::init() {
  foreground_ = std::make_unique<ForegroundExecutor>();
  // Whatever ends the loop (quit(), the last window closing), the quit hooks
  // run first.
  qt_->context = std::make_unique<QObject>();
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, qt_->context.get(),
                   [this] { run_quit_hooks(); });
  background_ = std::make_unique<BackgroundExecutor>();
  auto posted = std::make_shared<std::atomic<bool>>(false);
  ForegroundExecutor* fg = foreground_.get();
  drops_->wake = [this, fg, posted] {
    if (posted->exchange(true)) return;
    fg->post([this, posted] {
      posted->store(false);
      if (update_depth_ == 0) flush_effects();
    });
  };
}

App::~App() {
  // Tasks first (their frames may hold handles), then entity state, which may
  // drop further handles, until nothing is left.
  detail::destroy_detached_tasks();
  pending_notify_.clear();
  effects_.clear();
  notify_hooks_.clear();
  event_handlers_.clear();
  observers_.clear();
  global_observers_.clear();
  action_handlers_.clear();
  quit_hooks_.clear();
  window_dispatcher_ = nullptr;
  qt_->context.reset();
  for (int round = 0; round < 100 && (!entities_.empty() || !globals_.empty()); ++round) {
    auto globals = std::move(globals_);
    globals_.clear();
    globals.clear();
    auto entities = std::move(entities_);
    entities_.clear();
    entities.clear();
    detail::destroy_detached_tasks();
  }
  release_hooks_.clear();
  background_.reset();  // finishes the queued jobs
  {
    std::lock_guard l(drops_->mutex);
    drops_->wake = nullptr;
    drops_->dropped.clear();
  }
  foreground_.reset();
  // Objects whose deletion was deferred (closed dialogs, finished timers).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  g_app = nullptr;
  qt_->owned.reset();
}

App* App::current() { return g_app; }

int App::run(std::function<void(App&)> on_launch) {
  foreground_->post([this, f = std::move(on_launch)] {
    begin_update();
    f(*this);
    end_update();
  });
  return QCoreApplication::exec();
}

void App::quit() {
  run_quit_hooks();
  // exit(), not quit(): quit() first asks every window to close and gives up
  // when one refuses, as an open message box without a cancel button does.
  // A quit asked for by the person or by a signal always ends the loop; the
  // windows are closed afterwards and open prompts end unanswered.
  QCoreApplication::exit(0);
}

void App::run_quit_hooks() {
  if (quitting_) return;
  quitting_ = true;
  auto hooks = quit_hooks_;
  begin_update();
  for (auto& h : hooks) h.call(*this);
  end_update();
}

Subscription App::on_quit(std::function<void(App&)> hook) {
  std::uint64_t serial = next_serial();
  quit_hooks_.push_back(Hook{serial, std::move(hook)});
  return add_callback({detail::SubscriptionKey::Quit, 0, std::type_index(typeid(void)), serial});
}

App::Lease App::lease(EntityId id, std::source_location where) {
  if (!foreground_->on_thread()) panic("entity touched off the UI thread", where);
  auto it = entities_.find(id);
  if (it == entities_.end()) panic("update of a released entity", where);
  if (!it->second) panic("entity updated while it is already being updated", where);
  return Lease{id, std::move(it->second)};
}

void App::end_lease(Lease l) {
  auto it = entities_.find(l.id);
  if (it == entities_.end()) panic("entity vanished during its update");
  it->second = std::move(l.box);
}

void App::end_update() {
  if (--update_depth_ == 0) flush_effects();
}

void App::notify(EntityId id) {
  if (!pending_notify_.insert(id).second) return;
  effects_.push_back(Effect{Effect::Notify, id, std::type_index(typeid(void)), nullptr, nullptr});
  if (update_depth_ == 0) flush_effects();
}

Subscription App::on_notify_any(std::function<void(EntityId)> hook) {
  std::uint64_t serial = next_serial();
  notify_hooks_.push_back(NotifyHook{serial, std::move(hook)});
  return add_callback({detail::SubscriptionKey::Notify, 0, std::type_index(typeid(void)), serial});
}

Subscription App::on_release(EntityId id, std::function<void(App&)> f) {
  std::uint64_t serial = next_serial();
  release_hooks_[id].push_back(Hook{serial, std::move(f)});
  return add_callback({detail::SubscriptionKey::Release, id, std::type_index(typeid(void)), serial});
}

void App::defer(std::function<void(App&)> f) {
  effects_.push_back(Effect{Effect::Defer, 0, std::type_index(typeid(void)), nullptr, std::move(f)});
  if (update_depth_ == 0) flush_effects();
}

Subscription App::add_callback(detail::SubscriptionKey key) {
  // The queue outlives the app; its wake is cleared when the app goes, which
  // tells a late unsubscribe that there is nothing left to remove.
  std::weak_ptr<detail::DropQueue> alive = drops_;
  return Subscription([this, key, alive] {
    auto q = alive.lock();
    if (!q || g_app != this) return;
    switch (key.kind) {
      case detail::SubscriptionKey::Event:
        erase_serial_at(event_handlers_, key.entity, key.serial);
        break;
      case detail::SubscriptionKey::Observe:
        erase_serial_at(observers_, key.entity, key.serial);
        break;
      case detail::SubscriptionKey::Release:
        erase_serial_at(release_hooks_, key.entity, key.serial);
        break;
      case detail::SubscriptionKey::Global:
        erase_serial_at(global_observers_, key.type, key.serial);
        break;
      case detail::SubscriptionKey::Notify:
        erase_serial(notify_hooks_, key.serial);
        break;
      case detail::SubscriptionKey::Action:
        erase_serial(action_handlers_, key.serial);
        break;
      case detail::SubscriptionKey::Quit:
        erase_serial(quit_hooks_, key.serial);
        break;
    }
  });
}

bool App::dispatch_app_action(const Action& action) {
  // Later handlers of a type take precedence over earlier ones; the first one
  // found handles the action.
  for (auto it = action_handlers_.rbegin(); it != action_handlers_.rend(); ++it) {
    if (it->type != action.type()) continue;
    auto call = it->call;
    begin_update();
    call(action);
    end_update();
    return true;
  }
  return false;
}

void App::dispatch_action(const Action& action) {
  if (window_dispatcher_) {
    auto d = window_dispatcher_;
    d(action);
    return;
  }
  dispatch_app_action(action);
}

void App::set_window_dispatcher(std::function<bool(const Action&)> dispatcher) {
  window_dispatcher_ = std::move(dispatcher);
}

bool App::has_app_action_handler(std::type_index type) const {
  return std::any_of(action_handlers_.begin(), action_handlers_.end(), [&](const auto& h) { return h.type == type; });
}

std::optional<AnyEntity> App::entity_by_id(EntityId id) const {
  auto it = refs_.find(id);
  if (it == refs_.end()) return std::nullopt;
  if (auto r = it->second.lock()) return AnyEntity(std::move(r));
  return std::nullopt;
}

void App::process_drops() {
  for (;;) {
    std::vector<EntityId> ids;
    {
      std::lock_guard l(drops_->mutex);
      ids.swap(drops_->dropped);
    }
    if (ids.empty()) return;
    for (EntityId id : ids) release_entity(id);
  }
}

void App::release_entity(EntityId id) {
  auto it = entities_.find(id);
  if (it == entities_.end()) {
    refs_.erase(id);
    return;
  }
  if (!it->second) {
    // Still being built or updated; try again at the next flush.
    std::lock_guard l(drops_->mutex);
    drops_->dropped.push_back(id);
    return;
  }
  if (auto h = release_hooks_.find(id); h != release_hooks_.end()) {
    auto hooks = std::move(h->second);
    release_hooks_.erase(h);
    begin_update();
    for (auto& hook : hooks) hook.call(*this);
    --update_depth_;  // effects of the hooks run in this flush
  }
  event_handlers_.erase(id);
  observers_.erase(id);
  refs_.erase(id);
  pending_notify_.erase(id);
  std::unique_ptr<detail::AnyBox> state;
  if (auto again = entities_.find(id); again != entities_.end()) {
    state = std::move(again->second);
    entities_.erase(again);
  }
  // Destroyed last, outside the maps: it may drop other handles.
  state.reset();
}

void App::flush_effects() {
  if (flushing_ || update_depth_ > 0) return;
  flushing_ = true;
  for (;;) {
    process_drops();
    if (effects_.empty()) break;
    Effect e = std::move(effects_.front());
    effects_.pop_front();
    switch (e.kind) {
      case Effect::Notify: {
        if (!pending_notify_.erase(e.entity)) break;  // released in between
        if (auto handle = entity_by_id(e.entity))
          call_live(observers_, e.entity, [&](const Observer& o) { o.call(*handle); });
        auto hooks = notify_hooks_;
        for (auto& h : hooks) {
          if (has_serial(notify_hooks_, h.serial)) h.call(e.entity);
        }
        break;
      }
      case Effect::Emit: {
        auto handle = entity_by_id(e.entity);
        if (!handle) break;
        call_live(event_handlers_, e.entity, [&](const EventHandler& h) {
          if (h.type == e.type) h.call(*handle, e.payload.get());
        });
        break;
      }
      case Effect::Defer:
        e.fn(*this);
        break;
      case Effect::GlobalChanged:
        call_live(global_observers_, e.type, [&](const Hook& h) { h.call(*this); });
        break;
    }
  }
  flushing_ = false;
}

void App::run_until(const std::function<bool()>& done) {
  flush_effects();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    flush_effects();
  }
}

bool App::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop now and then, for conditions that other threads change
  // without posting an event.
  QTimer wake;
  wake.start(10);
  flush_effects();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    flush_effects();
  }
  return true;
}

}  // namespace fw
