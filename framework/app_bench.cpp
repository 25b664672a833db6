// Costs of the application layer: updates with notifications and events, task
// round trips through the event loop, keystroke matching against the app's
// keymap size, and what an idle application does (nothing).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "framework/app.h"
#include "framework/channel.h"
#include "framework/keymap.h"
#include "framework/timer.h"

namespace {

using namespace fw;

void offscreen() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }

struct Counter {
  int value = 0;
};
struct Bumped {
  int value;
};

void BM_UpdateNotify(benchmark::State& state) {
  offscreen();
  App app;
  auto e = app.insert_entity(Counter{});
  int observed = 0;
  auto s = app.observe(e, [&](const Entity<Counter>&, App&) { ++observed; });
  for (auto _ : state) {
    e.update(app, [](Counter& c, Context<Counter>& cx) {
      ++c.value;
      cx.notify();
    });
  }
  benchmark::DoNotOptimize(observed);
}
BENCHMARK(BM_UpdateNotify);

void BM_EmitToTenSubscribers(benchmark::State& state) {
  offscreen();
  App app;
  auto e = app.insert_entity(Counter{});
  int got = 0;
  std::vector<Subscription> subs;
  for (int i = 0; i < 10; ++i)
    subs.push_back(app.subscribe<Bumped>(e, [&](const Entity<Counter>&, const Bumped& b, App&) { got += b.value; }));
  for (auto _ : state) {
    e.update(app, [](Counter&, Context<Counter>& cx) { cx.emit(Bumped{1}); });
  }
  benchmark::DoNotOptimize(got);
}
BENCHMARK(BM_EmitToTenSubscribers);

void BM_EntityCreateRelease(benchmark::State& state) {
  offscreen();
  App app;
  for (auto _ : state) {
    auto e = app.insert_entity(Counter{1});
    e = {};
    app.flush_effects();
  }
}
BENCHMARK(BM_EntityCreateRelease);

// A task that sends and receives through a channel: one event-loop turn per
// message.
void BM_ChannelRoundTrip(benchmark::State& state) {
  offscreen();
  App app;
  for (auto _ : state) {
    auto [tx, rx] = channel<int>();
    auto t = [](Receiver<int> rx) -> Task<int> {
      int sum = 0;
      while (auto v = co_await rx.recv()) sum += *v;
      co_return sum;
    }(std::move(rx));
    for (int i = 0; i < 100; ++i) tx.send(i);
    { auto done = std::move(tx); }
    benchmark::DoNotOptimize(app.block_on(std::move(t)));
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ChannelRoundTrip);

void BM_BackgroundJobRoundTrip(benchmark::State& state) {
  offscreen();
  App app;
  for (auto _ : state) {
    benchmark::DoNotOptimize(app.block_on(app.background_spawn([] { return 1; })));
  }
}
BENCHMARK(BM_BackgroundJobRoundTrip);

FW_ACTION(bench_action, A)
FW_ACTION(bench_action, B)

// About the app's keymap: 26 text-input bindings, 118 defaults and 23 shadows,
// matched with a focus path four contexts deep.
void BM_MatchKeystroke(benchmark::State& state) {
  Keymap km;
  std::vector<KeyBinding> bindings;
  const char* contexts[] = {"TextInput", "TextInput && multiline", "CommitBox", "DiffView", "Composer", "Settings"};
  for (int i = 0; i < 167; ++i) {
    std::string key = std::string(i % 3 == 0 ? "ctrl-" : i % 3 == 1 ? "shift-" : "") + char('a' + i % 26);
    std::optional<std::string_view> ctx;
    if (i % 4 != 0) ctx = contexts[i % 6];
    bindings.push_back(key_binding(key, i % 2 ? ActionRef(bench_action::A{}) : ActionRef(bench_action::B{}), ctx).value());
  }
  km.add_bindings(std::move(bindings));
  std::vector<KeyContext> stack = {KeyContext::parse("Workspace").value(), KeyContext::parse("DiffView").value(),
                                   KeyContext::parse("Composer").value(),
                                   KeyContext::parse("TextInput multiline").value()};
  auto k = Keystroke::parse("ctrl-j").value();
  for (auto _ : state) benchmark::DoNotOptimize(match_keystroke(km, stack, k));
}
BENCHMARK(BM_MatchKeystroke);

// An application with entities, observers and a parked task, left alone for
// 20 ms: it must run no job at all (jobs_while_idle stays 0) and use next to
// no processor time.
void BM_IdleApplication(benchmark::State& state) {
  offscreen();
  App app;
  std::vector<Entity<Counter>> entities;
  std::vector<Subscription> subs;
  for (int i = 0; i < 100; ++i) {
    entities.push_back(app.insert_entity(Counter{i}));
    subs.push_back(app.observe(entities.back(), [](const Entity<Counter>&, App&) {}));
  }
  auto [tx, rx] = channel<int>();
  auto parked = [](Receiver<int> rx) -> Task<void> { co_await rx.recv(); }(std::move(rx));
  app.block_on(timer(std::chrono::milliseconds(1)));
  std::uint64_t idle_jobs = 0;
  for (auto _ : state) {
    std::uint64_t before = app.foreground().jobs_run();
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    idle_jobs += app.foreground().jobs_run() - before;
  }
  state.counters["jobs_while_idle"] = static_cast<double>(idle_jobs);
}
BENCHMARK(BM_IdleApplication)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
