#pragma once
// A tab's flash: the one-line message at the left of its status bar that
// reports what just happened and goes away by itself.
//
// A plain flash lasts 4 s, one that offers to undo a commit or a discard
// 12 s, and a push result with a web address 15 s. Every flash is cleared by
// a timer of its own, which removes that flash and no other: a flash that
// replaced it (even with the same text) keeps its full lifetime, and a timer
// that wakes late never removes a younger flash.
//
// The operations are templates over the tab type T, which holds:
//   std::optional<Flash> flash;
//   std::optional<std::string> flash_link;   // web address of the flash, if any
//   bool offer_undo_commit;                  // the flash reports an undoable commit
//   bool undo_discard_offered;               // the flash reports an undoable discard
//   FlashLifetimes flash_lifetimes;
// The busy texts (`status_busy_text`, `staging_busy_text`) are only read by the
// status bar; a flash leaves them alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/task.h"
#include "framework/timer.h"

namespace repo_view {

using SharedText = std::shared_ptr<const std::string>;

struct Flash {
  SharedText text;
  fw::Clock::time_point shown_at;
  // Tells this flash from any other, also from one with the same text shown
  // in the same clock tick.
  std::uint64_t serial = 0;

  const std::string& str() const { return *text; }
};

struct FlashLifetimes {
  std::chrono::milliseconds plain{4000};
  std::chrono::milliseconds undo{12000};  // a flash offering to undo a commit or a discard
  std::chrono::milliseconds link{15000};  // a push result with a web address
};

// What a flash offers besides its text; its timer withdraws that offer with it.
enum class FlashOffer : std::uint8_t { None, UndoCommit, UndoDiscard, Link };

// A fresh serial for a new flash (UI thread).
std::uint64_t next_flash_serial();

// Whether the timer set for the flash `serial` with `lifetime` removes
// `current` at `now`: only that same flash, and only once it is at least as
// old as the lifetime (never when the clock reads earlier than its time).
bool flash_timer_clears(const std::optional<Flash>& current, std::uint64_t serial, std::chrono::milliseconds lifetime,
                        fw::Clock::time_point now);

// What the status line shows, from the tab's status fields.
struct StatusLineInput {
  const std::optional<std::string>* busy_text = nullptr;
  const std::optional<std::string>* staging_busy_text = nullptr;
  const std::optional<Flash>* flash = nullptr;
  bool has_link = false;
  bool offer_undo_commit = false;
  bool commit_undo_blocked = false;  // the metadata knows why the last commit can't be undone
  bool undo_discard_offered = false;
  bool has_discard_backup = false;
  // A flash with a larger serial was shown while the running staging job
  // ran (a second job refused, say): it tells something newer than the
  // job's busy text and shows in its place while it lasts.
  std::uint64_t staging_started_serial = std::numeric_limits<std::uint64_t>::max();
};
struct StatusLine {
  std::optional<std::string> text;  // none: the line is empty
  bool link = false;                // the line opens the flash's web address
  bool undo_commit = false;
  bool undo_discard = false;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
StatusLine status_line(const StatusLineInput& in);

// Whether a web address from git's output may be opened: an http or https
// address (scheme in any case) with something after "//".
bool is_web_address(std::string_view url);

// The platform services a tab uses itself: opening a web address and
// writing the clipboard. Tests install their own as a global; without one
// the tab uses the system's.
struct TabPlatform {
  std::function<bool(const std::string&)> open_url;
  std::function<void(const std::string&)> write_to_clipboard;
};
// Writes plain text to the clipboard.
void write_to_clipboard(fw::App& app, const std::string& text);
// Opens the address through the URL service when it is a web address;
// false (and nothing opened) otherwise.
bool open_web_address(fw::App& app, const std::string& url);

namespace detail {

template <class T>
void withdraw_offer(T& v, FlashOffer offer) {
  switch (offer) {
    case FlashOffer::None: break;
    case FlashOffer::UndoCommit: v.offer_undo_commit = false; break;
    case FlashOffer::UndoDiscard: v.undo_discard_offered = false; break;
    case FlashOffer::Link: v.flash_link.reset(); break;
  }
}

// The timer of one flash. A plain function (not a lambda inside a
// coroutine) and named locals for what is awaited.
template <class T>
fw::Task<void> flash_timer(fw::Context<T>& cx, std::uint64_t serial, std::chrono::milliseconds lifetime,
                           FlashOffer offer) {
  return cx.spawn([serial, lifetime, offer](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    fw::Task<void> wait = fw::timer(lifetime);
    co_await wait;
    weak.update(app, [&](T& v, fw::Context<T>& cx) {
      if (!flash_timer_clears(v.flash, serial, lifetime, fw::Clock::now())) return;
      v.flash.reset();
      withdraw_offer(v, offer);
      cx.notify();
    });
  });
}

template <class T>
std::uint64_t store_flash(T& v, std::string text) {
  const std::uint64_t serial = next_flash_serial();
  v.flash = Flash{std::make_shared<const std::string>(std::move(text)), fw::Clock::now(), serial};
  return serial;
}

}  // namespace detail

// Shows a plain flash for 4 s. Clears the link and both undo offers; the
// busy texts stay.
template <class T>
void set_flash(T& v, fw::Context<T>& cx, std::string text) {
  const std::uint64_t serial = detail::store_flash(v, std::move(text));
  v.flash_link.reset();
  v.offer_undo_commit = false;
  v.undo_discard_offered = false;
  cx.notify();
  detail::flash_timer(cx, serial, v.flash_lifetimes.plain, FlashOffer::None).detach();
}

// Shows a flash that offers to undo a commit or a discard, for 12 s. The
// link and the other offer are cleared.
template <class T>
void set_undo_flash(T& v, fw::Context<T>& cx, std::string text, FlashOffer offer) {
  const std::uint64_t serial = detail::store_flash(v, std::move(text));
  v.flash_link.reset();
  v.offer_undo_commit = offer == FlashOffer::UndoCommit;
  v.undo_discard_offered = offer == FlashOffer::UndoDiscard;
  cx.notify();
  detail::flash_timer(cx, serial, v.flash_lifetimes.undo, offer).detach();
}

// Shows a push result with its web address for 15 s. The undo offers stay
// as they are.
template <class T>
void set_link_flash(T& v, fw::Context<T>& cx, std::string text, std::string link) {
  const std::uint64_t serial = detail::store_flash(v, std::move(text));
  v.flash_link = std::move(link);
  cx.notify();
  detail::flash_timer(cx, serial, v.flash_lifetimes.link, FlashOffer::Link).detach();
}

}  // namespace repo_view
