/*
 * Drives App through small scenarios, each with its own App on the stack. Notifications, events
 * and deferred callbacks raised inside an update are queued and run once the outermost update
 * ends, so the tests log into locals and compare after it returns. Dropping the last strong handle
 * outside an update needs flush_effects, or a running loop, before the state goes. Callbacks
 * capture locals by reference and stop when their Subscription is reset or destroyed, so the
 * subscriptions are declared after the locals they write to.
 */
#include "framework/app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};

struct Changed {
  int value;
};
// A second event type sent by the same emitter, so a test can check delivery by type and order
// across types.
struct Other {
  std::string text;
};

TEST(App, EntityIdsAreNonZeroAndDistinct) {
  App app;
  auto a = app.insert_entity(Counter{1});
  auto b = app.insert_entity(Counter{2});
  EXPECT_NE(a.id(), 0u);
  EXPECT_NE(b.id(), 0u);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(a.read(app).value, 1);
  // The closure's result comes back through update: 2 + 5 gives 7.
  int r = b.update(app, [](Counter& c, Context<Counter>& cx) {
    EXPECT_EQ(cx.entity_id(), cx.entity().id());
    return c.value += 5;
  });
  EXPECT_EQ(r, 7);
  EXPECT_EQ(app.read(b).value, 7);
}

TEST(App, EntityLivesWhileAStrongHandleExists) {
  App app;
  auto e = app.insert_entity(Counter{1});
  EntityId id = e.id();
  WeakEntity<Counter> weak = e.downgrade();
  std::vector<std::string> log;
  e.update(app, [&](Counter&, Context<Counter>& cx) {
    cx.on_release([&](Counter& c, App&) { log.push_back("released " + std::to_string(c.value)); });
    return 0;
  });
  {
    // Clearing e leaves copy as the one strong handle, so this flush must not release the entity.
    // The handle made by upgrade is a temporary and is gone by the end of its statement.
    Entity<Counter> copy = e;
    e = {};
    app.flush_effects();
    EXPECT_TRUE(app.contains(id));
    EXPECT_TRUE(weak.upgrade().has_value());
  }
  // The last strong handle is gone: upgrades fail at once, the state goes at
  // the next flush, after the release hook saw it.
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_FALSE(weak.update(app, [](Counter&, Context<Counter>&) {}));
  app.flush_effects();
  EXPECT_FALSE(app.contains(id));
  EXPECT_EQ(log, std::vector<std::string>{"released 1"});
}

TEST(App, WeakUpdateReturnsTheResultWhileAlive) {
  App app;
  auto e = app.insert_entity(Counter{3});
  auto weak = e.downgrade();
  // The closure's int arrives wrapped in an optional, 3 * 2 = 6, because a weak handle may find
  // the entity gone.
  std::optional<int> r = weak.update(app, [](Counter& c, Context<Counter>&) { return c.value * 2; });
  EXPECT_EQ(r, 6);
}

TEST(App, DroppingAnOwnerReleasesWhatItOwns) {
  struct Owner {
    Entity<Counter> child;
  };
  App app;
  auto child = app.insert_entity(Counter{9});
  EntityId child_id = child.id();
  // The handle is moved, not copied: a strong handle left in this scope would keep the child alive
  // past its owner.
  auto owner = app.insert_entity(Owner{std::move(child)});
  EntityId owner_id = owner.id();
  owner = {};
  // One flush has to cascade: destroying the Owner state drops the child's last handle, and that
  // release must finish in the same call for the count to reach 0.
  app.flush_effects();
  EXPECT_FALSE(app.contains(owner_id));
  EXPECT_FALSE(app.contains(child_id));
  EXPECT_EQ(app.entity_count(), 0u);
}

TEST(App, HandleDroppedOnAnotherThreadReleasesOnTheUiThread) {
  App app;
  auto e = app.insert_entity(Counter{1});
  EntityId id = e.id();
  const std::thread::id ui = std::this_thread::get_id();
  std::optional<std::thread::id> released_on;
  auto hook = app.on_release(id, [&](App&) { released_on = std::this_thread::get_id(); });
  // The closure takes over the only strong handle, so the last reference is dropped on the second
  // thread. It is mutable because it assigns to its capture.
  std::thread t([h = std::move(e)]() mutable { h = {}; });
  t.join();
  // join ensures that the drop has happened, but the release still has to run on this thread, so
  // the loop is turned until the id disappears or 10 s pass.
  ASSERT_TRUE(app.run_until([&] { return !app.contains(id); }, 10s));
  EXPECT_EQ(released_on, ui);
}

TEST(App, NotifyIsCoalescedAndReachesObserversAndHooks) {
  App app;
  auto e = app.insert_entity(Counter{});
  int observed = 0;
  std::vector<EntityId> hooked;
  auto s1 = app.observe(e, [&](const Entity<Counter>& c, App& a) {
    ++observed;
    // The observer runs after all three increments, so it sees 3 and never 1 or 2.
    EXPECT_EQ(c.read(a).value, 3);
  });
  auto s2 = app.on_notify_any([&](EntityId id) { hooked.push_back(id); });
  e.update(app, [](Counter& c, Context<Counter>& cx) {
    for (int i = 0; i < 3; ++i) {
      ++c.value;
      cx.notify();
    }
  });
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(hooked, std::vector<EntityId>{e.id()});
  // A later notify is a new round.
  e.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(observed, 2);
  s1.reset();
  s2.reset();
  e.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(observed, 2);
  // One entry from each of the first two rounds; the third notify came after both resets.
  EXPECT_EQ(hooked.size(), 2u);
}

TEST(App, EventsAreDeliveredAfterTheEmittingUpdateInOrder) {
  App app;
  auto emitter = app.insert_entity(Counter{});
  std::vector<std::string> log;
  auto sub = app.subscribe<Changed>(emitter, [&](const Entity<Counter>& from, const Changed& ev, App& a) {
    // The emitter is no longer being updated: it can be read.
    log.push_back("changed " + std::to_string(ev.value) + " state " + std::to_string(from.read(a).value));
  });
  auto sub2 = app.subscribe<Other>(emitter, [&](const Entity<Counter>&, const Other& ev, App&) {
    log.push_back("other " + ev.text);
  });
  emitter.update(app, [&](Counter& c, Context<Counter>& cx) {
    cx.emit(Changed{1});
    cx.emit(Other{"x"});
    cx.emit(Changed{2});
    c.value = 10;
    log.push_back("update done");
  });
  // Each event carries the value it was emitted with, while the state is read at delivery.
  // Changed{1} was queued before c.value became 10, hence "changed 1 state 10".
  EXPECT_EQ(log, (std::vector<std::string>{"update done", "changed 1 state 10", "other x", "changed 2 state 10"}));
}

TEST(App, EntitySubscriptionsGetTheSubscriberState) {
  struct Listener {
    std::vector<int> seen;
    Subscription sub;
  };
  App app;
  auto emitter = app.insert_entity(Counter{});
  auto listener = app.new_entity<Listener>([&](Context<Listener>& cx) {
    Listener l;
    // The subscription is stored in the listener's own state, so it ends when that state is
    // destroyed. The callback receives the state as self and need not capture a handle, which
    // would keep the listener alive.
    l.sub = cx.subscribe<Changed>(emitter, [](Listener& self, const Entity<Counter>&, const Changed& ev,
                                             Context<Listener>& cx) {
      self.seen.push_back(ev.value);
      cx.notify();
    });
    return l;
  });
  int notified = 0;
  auto obs = app.observe(listener, [&](const Entity<Listener>&, App&) { ++notified; });
  emitter.update(app, [](Counter&, Context<Counter>& cx) {
    cx.emit(Changed{4});
    cx.emit(Changed{5});
  });
  EXPECT_EQ(listener.read(app).seen, (std::vector<int>{4, 5}));
  // Both events are delivered in one flush, so the two notify calls they cause merge into one
  // observer call.
  EXPECT_EQ(notified, 1);
  // The subscription goes with the listener.
  listener = {};
  app.flush_effects();
  emitter.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{6}); });
  // Only the emitter remains, though obs is still held: observing an entity does not keep it
  // alive.
  EXPECT_EQ(app.entity_count(), 1u);
}

TEST(App, NestedUpdatesQueueEffectsUntilTheOutermostEnds) {
  App app;
  auto a = app.insert_entity(Counter{});
  auto b = app.insert_entity(Counter{});
  std::vector<std::string> log;
  auto s = app.subscribe<Changed>(b, [&](const Entity<Counter>&, const Changed&, App&) { log.push_back("event"); });
  a.update(app, [&](Counter&, Context<Counter>& cx) {
    // The inner update ends here, but the outer one is still running, so the event stays queued.
    // The defer below joins the queue behind it and runs after it.
    cx.update(b, [&](Counter&, Context<Counter>& bcx) { bcx.emit(Changed{1}); });
    log.push_back("inner done");
    cx.defer([&](Counter&, Context<Counter>&) { log.push_back("deferred"); });
    log.push_back("outer done");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inner done", "outer done", "event", "deferred"}));
}

TEST(App, UpdatingAnEntityInsideItsOwnUpdateDies) {
  App app;
  auto e = app.insert_entity(Counter{});
  // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr, so
  // the abort does not end the test run.
  EXPECT_DEATH(e.update(app, [&](Counter&, Context<Counter>&) { e.update(app, [](Counter&, Context<Counter>&) {}); }),
               "already being updated");
}

TEST(App, Globals) {
  struct Settings {
    int size = 12;
  };
  App app;
  EXPECT_EQ(app.try_global<Settings>(), nullptr);
  int changes = 0;
  // The observer can be registered before a value exists; the first set_global then counts as a
  // change.
  auto obs = app.observe_global<Settings>([&](App&) { ++changes; });
  app.set_global(Settings{13});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(app.global<Settings>().size, 13);
  app.update_global<Settings>([](Settings& s, App&) { s.size = 14; });
  EXPECT_EQ(changes, 2);
  ASSERT_NE(app.try_global<Settings>(), nullptr);
  EXPECT_EQ(app.try_global<Settings>()->size, 14);
  obs.reset();
  app.set_global(Settings{1});
  EXPECT_EQ(changes, 2);
}

TEST(App, EntityObservesAGlobal) {
  struct Theme {
    int index = 0;
  };
  struct View {
    // Starts at -1, a value no Theme here holds, so the 2 read at the end must come from the
    // callback.
    int seen = -1;
    Subscription sub;
  };
  App app;
  app.set_global(Theme{});
  auto view = app.new_entity<View>([](Context<View>& cx) {
    View v;
    v.sub = cx.observe_global<Theme>([](View& self, Context<View>& cx) { self.seen = cx.global<Theme>().index; });
    return v;
  });
  app.set_global(Theme{2});
  EXPECT_EQ(view.read(app).seen, 2);
}

// Defines an action type in namespace fw_test, whose name() is the qualified "fw_test::Quit"
// checked below. Only Quit gets a handler, so Other shows the unhandled result, false.
FW_ACTION(fw_test, Quit)
FW_ACTION(fw_test, Other)

TEST(App, ApplicationWideActionHandlers) {
  App app;
  int quits = 0;
  auto h = app.on_action<fw_test::Quit>([&](const fw_test::Quit&, App&) { ++quits; });
  EXPECT_TRUE(app.dispatch_app_action(fw_test::Quit{}));
  EXPECT_FALSE(app.dispatch_app_action(fw_test::Other{}));
  EXPECT_EQ(quits, 1);
  // Without a window dispatcher, dispatch_action goes to the app handlers.
  app.dispatch_action(fw_test::Quit{});
  EXPECT_EQ(quits, 2);
  std::vector<std::string> via;
  // Once set, the dispatcher receives what dispatch_action is given. It forwards with
  // dispatch_app_action, since dispatch_action would lead straight back here.
  app.set_window_dispatcher([&](const Action& a) {
    via.emplace_back(a.name());
    return app.dispatch_app_action(a);
  });
  app.dispatch_action(fw_test::Quit{});
  EXPECT_EQ(quits, 3);
  EXPECT_EQ(via, std::vector<std::string>{"fw_test::Quit"});
  h.reset();
  EXPECT_FALSE(app.dispatch_app_action(fw_test::Quit{}));
}

TEST(App, QuitRunsHooksAndEndsTheLoop) {
  App app;
  std::vector<std::string> log;
  auto hook = app.on_quit([&](App&) { log.push_back("hook"); });
  int code = app.run([&](App& a) {
    log.push_back("launch");
    // Deferring queues the quit as an effect instead of calling it in the middle of the launch
    // callback.
    a.defer([&](App& a2) { a2.quit(); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"launch", "hook"}));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {
TEST(App, QuitHooksRunWhenTheLoopEndsAnotherWay) {
  App app;
  int hooks = 0;
  auto hook = app.on_quit([&](App&) { ++hooks; });
  // Qt is told to quit directly, bypassing App::quit, so run has to see that the hooks are called.
  app.run([](App&) { QCoreApplication::quit(); });
  EXPECT_EQ(hooks, 1);
  app.quit();  // once only
  EXPECT_EQ(hooks, 1);
}
}  // namespace
}  // namespace fw

namespace fw {
namespace {
TEST(App, AssetSource) {
  struct Icons : AssetSource {
    Result<std::optional<std::span<const std::byte>>> load(std::string_view path) const override {
      // Static because the returned span only points at the bytes, which must outlive the call.
      static const std::byte svg[] = {std::byte{'<'}, std::byte{'s'}};
      if (path == "icons/a.svg") return std::optional<std::span<const std::byte>>(svg);
      // An empty optional inside a successful Result means there is no such asset, as distinct
      // from a load error.
      return std::optional<std::span<const std::byte>>();
    }
    Result<std::vector<std::string>> list(std::string_view) const override { return std::vector<std::string>{}; }
  };
  App app;
  // With no source set, a lookup comes back empty.
  EXPECT_FALSE(app.load_asset("icons/a.svg"));
  app.set_asset_source(std::make_shared<Icons>());
  ASSERT_TRUE(app.load_asset("icons/a.svg"));
  EXPECT_EQ(app.load_asset("icons/a.svg")->size(), 2u);
  // Icons compares the path exactly, so a different letter case finds nothing.
  EXPECT_FALSE(app.load_asset("icons/A.svg"));
}
}  // namespace
}  // namespace fw
