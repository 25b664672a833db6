/*
 * Decides what the status line shows and when a flash's timer may clear it, and hands web
 * addresses and clipboard text to the app's TabPlatform global, or to the framework when that
 * global or its function is absent. The decisions depend on their arguments alone. Only the serial
 * counter keeps state, and its rising order lets status_line tell a flash newer than the staging
 * job.
 */
#include "repo_view/flash.h"

#include <cctype>

#include "framework/platform_services.h"

namespace repo_view {

std::uint64_t next_flash_serial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

bool flash_timer_clears(const std::optional<Flash>& current, std::uint64_t serial, std::chrono::milliseconds lifetime,
                        fw::Clock::time_point now) {
  if (!current || current->serial != serial) return false;
  if (now < current->shown_at) return false;
  return now - current->shown_at >= lifetime;
}

StatusLine status_line(const StatusLineInput& in) {
  StatusLine out;
  const bool busy = in.busy_text && *in.busy_text;
  const bool flash = in.flash && *in.flash;
  // The comparison is strict: with a start serial of 5, flash 5 stays under the staging text and
  // flash 6 replaces it. The default start, the largest value, is never exceeded.
  const bool staging_busy = in.staging_busy_text && *in.staging_busy_text &&
                            !(flash && (*in.flash)->serial > in.staging_started_serial);
  if (busy) {
    out.text = **in.busy_text;
  } else if (staging_busy) {
    out.text = **in.staging_busy_text;
  } else if (flash) {
    out.text = (*in.flash)->str();
  }
  // Only the busy text takes the link away, while the undo offers below need the flash itself on
  // screen.
  out.link = flash && in.has_link && !busy;
  const bool flash_shown = flash && !busy && !staging_busy;
  out.undo_commit = flash_shown && in.offer_undo_commit && !in.commit_undo_blocked;
  out.undo_discard = flash_shown && in.undo_discard_offered && in.has_discard_backup;
  return out;
}

bool is_web_address(std::string_view url) {
  auto lower_prefix = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    return true;
  };
  std::size_t rest = 0;
  if (lower_prefix("https://")) {
    rest = 8;
  } else if (lower_prefix("http://")) {
    rest = 7;
  } else {
    return false;
  }
  if (url.size() <= rest) return false;
  // The cast keeps bytes from 0x80 up out of the control range where char is signed.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool open_web_address(fw::App& app, const std::string& url) {
  if (!is_web_address(url)) return false;
  if (auto* p = app.try_global<TabPlatform>(); p && p->open_url) return p->open_url(url);
  return fw::open_url(url);
}

void write_to_clipboard(fw::App& app, const std::string& text) {
  if (auto* p = app.try_global<TabPlatform>(); p && p->write_to_clipboard) return p->write_to_clipboard(text);
  fw::write_to_clipboard(text);
}

}  // namespace repo_view
