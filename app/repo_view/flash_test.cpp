// The flash of a tab: which text the status line shows, and the timers that
// end each flash, run on the framework's own timers with short lifetimes.

#include "repo_view/flash.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/run_until.h"

namespace {

using namespace std::chrono_literals;
using repo_view::Flash;
using repo_view::FlashOffer;
using repo_view::StatusLine;

// Holds just the fields the flash templates require of a tab type, so they run here without a
// RepoView. The lifetimes are short but keep the order plain, undo, link, far enough apart for a
// test to tell which timer ended a flash.
struct Tab {
  std::optional<Flash> flash;
  std::optional<std::string> flash_link;
  bool offer_undo_commit = false;
  bool undo_discard_offered = false;
  repo_view::FlashLifetimes flash_lifetimes{300ms, 900ms, 1100ms};
  int renders = 0;
};

// Takes time and serial from the caller instead of the clock and the counter, so the cases below
// have fixed ages and a known order.
std::optional<Flash> flash_of(std::string text, fw::Clock::time_point at, std::uint64_t serial) {
  return Flash{std::make_shared<const std::string>(std::move(text)), at, serial};
}

TEST(StatusLine, BusyTextsComeFirstAndTheExtrasNeedTheFlashOnScreen) {
  const std::optional<std::string> none;
  const std::optional<std::string> busy = "Pushing…";
  const std::optional<std::string> staging = "Staging…";
  // Serial 1 matters to the last cases: a staging job started at 0 lets this flash show (1 > 0),
  // one started at 1 keeps it hidden.
  const std::optional<Flash> flash = flash_of("Discarded a.txt", fw::Clock::now(), 1);
  const std::optional<Flash> no_flash;
  // The inputs point at the locals above, which therefore have to outlive the table.
  struct Case {
    const char* name;
    repo_view::StatusLineInput in;
    StatusLine want;
  };
  // The values are positional, in the field order of StatusLineInput: three texts, has_link,
  // offer_undo_commit, commit_undo_blocked, undo_discard_offered, has_discard_backup,
  // staging_started_serial. Fields left out keep their defaults, so a case without a start serial
  // has its flash under the staging text.
  const std::vector<Case> cases = {
      {"nothing", {&none, &none, &no_flash}, {}},
      {"flash alone", {&none, &none, &flash}, {"Discarded a.txt"}},
      {"busy over all", {&busy, &staging, &flash, true, true, false, true, true}, {"Pushing…", false, false, false}},
      {"staging busy over the flash; the link still works",
       {&none, &staging, &flash, true, true, false, true, true},
       {"Staging…", true, false, false}},
      {"link needs a flash", {&none, &none, &no_flash, true}, {}},
      {"commit undo", {&none, &none, &flash, false, true, false}, {"Discarded a.txt", false, true, false}},
      {"commit undo blocked", {&none, &none, &flash, false, true, true}, {"Discarded a.txt"}},
      {"discard undo needs the backup", {&none, &none, &flash, false, false, false, true, false}, {"Discarded a.txt"}},
      {"discard undo", {&none, &none, &flash, false, false, false, true, true},
       {"Discarded a.txt", false, false, true}},
      {"link beside a commit undo", {&none, &none, &flash, true, true, false}, {"Discarded a.txt", true, true, false}},
      {"a flash shown since the staging job started tells over its busy text",
       {&none, &staging, &flash, false, false, false, true, true, 0},
       {"Discarded a.txt", false, false, true}},
      {"a flash from before the staging job stays under its busy text",
       {&none, &staging, &flash, false, false, false, true, true, 1},
       {"Staging…"}},
      {"the other busy text still comes first", {&busy, &staging, &flash, false, false, false, true, true, 0}, {"Pushing…"}},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_view::status_line(c.in), c.want) << c.name;
}

// Passes made-up times to the pure check, so the limit is tested to the millisecond without
// waiting: 3999 ms is too young, exactly 4000 ms is enough.
TEST(FlashTimer, RemovesOnlyItsOwnFlashOnceItsLifetimeHasPassed) {
  const auto t0 = fw::Clock::now();
  const auto f = flash_of("x", t0, 7);
  EXPECT_FALSE(repo_view::flash_timer_clears(std::nullopt, 7, 4000ms, t0 + 5s));
  EXPECT_FALSE(repo_view::flash_timer_clears(f, 7, 4000ms, t0 + 3999ms));
  EXPECT_TRUE(repo_view::flash_timer_clears(f, 7, 4000ms, t0 + 4000ms));
  // Another flash, however old, belongs to another timer.
  EXPECT_FALSE(repo_view::flash_timer_clears(f, 6, 4000ms, t0 + 60s));
  // A clock that reads earlier than the flash's time gives no age.
  EXPECT_FALSE(repo_view::flash_timer_clears(f, 7, 0ms, t0 - 1ms));
}

TEST(WebAddress, OnlyHttpAndHttpsAddressesAreOpened) {
  struct Case {
    const char* url;
    bool want;
  };
  const std::vector<Case> cases = {
      {"https://example.com/org/repo/pull/new/topic", true},
      {"http://example.com/x", true},
      {"HTTPS://Example.com/x", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ssh://git@example.com/repo", false},
      {"example.com/x", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--flag", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_view::is_web_address(c.url), c.want) << c.url;
}

// A refused address has to return before the service is reached, which is why the recorded list is
// compared as a whole: one entry for three calls.
TEST(WebAddress, OpensThroughTheUrlServiceOnly) {
  fw::App app;
  std::vector<std::string> opened;
  // The recorder stands in for the system's opener, and its true is what open_web_address returns.
  // The clipboard function stays empty because nothing here writes text.
  app.set_global(repo_view::TabPlatform{[&](const std::string& u) {
    opened.push_back(u);
    return true;
  }, nullptr});
  EXPECT_TRUE(repo_view::open_web_address(app, "https://example.com/pr"));
  EXPECT_FALSE(repo_view::open_web_address(app, "file:///tmp/x"));
  EXPECT_FALSE(repo_view::open_web_address(app, "$(touch /tmp/owned)"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/pr"});
}

// A tab in a real app, its flash operations and timers.
struct Rig {
  // Declared before the tab, since the tab's initializer inserts into it.
  fw::App app;
  fw::Entity<Tab> tab = app.insert_entity(Tab{});

  template <class F>
  void update(F&& f) {
    // The flash operations need the entity's context, to notify and to spawn their timer, so every
    // change to the tab goes through here.
    tab.update(app, [&](Tab& t, fw::Context<Tab>& cx) { f(t, cx); });
  }
  const Tab& read() { return tab.read(app); }
  std::optional<std::string> text() {
    const auto& f = read().flash;
    return f ? std::optional<std::string>(f->str()) : std::nullopt;
  }
  // Runs the loop until the flash is gone; returns when, measured from `from`.
  std::chrono::milliseconds until_gone(fw::Clock::time_point from) {
    // The 10 s limit only keeps a flash that never ends from hanging the test; reaching it is
    // recorded as a failure.
    EXPECT_TRUE(app_testing::run_until(app, [&] { return !read().flash; }, 10s));
    // The cast cuts off fractions, so a flash that ended at 299.9 ms counts as 299 and can't pass
    // a check for 300.
    return std::chrono::duration_cast<std::chrono::milliseconds>(fw::Clock::now() - from);
  }
  // The condition never holds, so the loop runs for the whole time and timers that fall due
  // meanwhile can fire.
  void run_for(std::chrono::milliseconds d) { app_testing::run_until(app, [] { return false; }, d); }
};

// The first flash's timer is due at about 300 ms. The text is read at about 350 ms, when the
// second flash is some 250 ms old and still has time left.
TEST(FlashTimer, AFlashLastsItsLifetimeAndAnOlderTimerLeavesANewerFlash) {
  Rig rig;
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "first"); });
  rig.run_for(100ms);
  // Taken before the flash is shown, so the measured time can't come out shorter than the flash's
  // real life.
  const auto second_at = fw::Clock::now();
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "second"); });
  // The first flash's timer fires meanwhile and finds the second one.
  rig.run_for(250ms);
  EXPECT_EQ(rig.text(), "second");
  EXPECT_GE(rig.until_gone(second_at), 300ms);
}

// With equal texts only the serial tells the flashes apart. If the first timer cleared the repeat,
// it would be gone about 100 ms after it was shown instead of 300.
TEST(FlashTimer, RepeatingTheSameTextRestartsItsLifetime) {
  Rig rig;
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "Copied"); });
  rig.run_for(200ms);
  const auto again = fw::Clock::now();
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "Copied"); });
  EXPECT_GE(rig.until_gone(again), 300ms);
}

TEST(FlashTimer, AnUndoFlashLastsItsLongerLifetimeAndTakesItsOfferWithIt) {
  Rig rig;
  const auto at = fw::Clock::now();
  rig.update([](Tab& t, auto& cx) { repo_view::set_undo_flash(t, cx, "Discarded a.txt", FlashOffer::UndoDiscard); });
  EXPECT_TRUE(rig.read().undo_discard_offered);
  EXPECT_FALSE(rig.read().offer_undo_commit);
  EXPECT_GE(rig.until_gone(at), 900ms);
  // The timer drops the flash and its offer in one update, so the offer can be checked as soon as
  // the flash is gone.
  EXPECT_FALSE(rig.read().undo_discard_offered);
}

// Three timers overlap here: 900 ms for the undo flash, 1100 ms for the link and 300 ms for the
// plain one. Waiting 1300 ms outlasts them all, so the two older ones also wake with their flash
// already replaced.
TEST(FlashTimer, APlainFlashWithdrawsTheOffersAndTheLinkAtOnce) {
  Rig rig;
  rig.update([](Tab& t, auto& cx) { repo_view::set_undo_flash(t, cx, "Committed", FlashOffer::UndoCommit); });
  rig.update([](Tab& t, auto& cx) { repo_view::set_link_flash(t, cx, "Pushed · Open link ↗", "https://example.com"); });
  // The push result keeps the commit's offer.
  EXPECT_TRUE(rig.read().offer_undo_commit);
  EXPECT_EQ(rig.read().flash_link, "https://example.com");
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "Copied"); });
  EXPECT_FALSE(rig.read().offer_undo_commit);
  EXPECT_FALSE(rig.read().flash_link);
  // The plain flash ends at its own time; the older long timers find nothing.
  rig.run_for(1300ms);
  EXPECT_FALSE(rig.read().flash);
}

TEST(FlashTimer, ALinkFlashEndsWithItsLink) {
  Rig rig;
  const auto at = fw::Clock::now();
  rig.update([](Tab& t, auto& cx) { repo_view::set_link_flash(t, cx, "Pushed", "https://example.com"); });
  EXPECT_GE(rig.until_gone(at), 1100ms);
  EXPECT_FALSE(rig.read().flash_link);
}

// Age alone wouldn't protect the second flash: when the loop runs again it is about 450 ms old,
// past the 300 ms of the timer that is due. Only the serial keeps it, and its own 900 ms aren't
// over when the text is read.
TEST(FlashTimer, ATimerThatWakesLateLeavesAYoungerFlashAlone) {
  Rig rig;
  rig.update([](Tab& t, auto& cx) { repo_view::set_flash(t, cx, "Copied"); });
  // The UI thread is held up: the plain flash's timer is due while the
  // discard's flash is already older than a plain flash's lifetime.
  std::this_thread::sleep_for(50ms);
  rig.update([](Tab& t, auto& cx) { repo_view::set_undo_flash(t, cx, "Discarded a.txt", FlashOffer::UndoDiscard); });
  std::this_thread::sleep_for(450ms);
  rig.run_for(100ms);
  EXPECT_EQ(rig.text(), "Discarded a.txt");
  EXPECT_TRUE(rig.read().undo_discard_offered);
}

// The timer holds the tab weakly, so a waiting timer doesn't keep a closed tab alive and its
// update finds nothing to change.
TEST(FlashTimer, ATabClosedWhileATimerWaitsEndsQuietly) {
  Rig rig;
  rig.update([](Tab& t, auto& cx) { repo_view::set_undo_flash(t, cx, "Committed", FlashOffer::UndoCommit); });
  fw::WeakEntity<Tab> weak = rig.tab.downgrade();
  // Drops the rig's strong handle; the weak one has to be taken before this.
  rig.tab = {};
  // Longer than the undo flash's 900 ms, so the timer does wake after the tab has gone.
  rig.run_for(1000ms);
  EXPECT_FALSE(weak.upgrade());
}

}  // namespace
