/*
 * Turns a file's flags, sizes and modes into short display text, and draws the chips and change
 * bar squares that show such text or counts. Data and drawing are separate steps: file_chips
 * returns plain label and tip pairs for file_chip_element to draw, and change_bar returns counts
 * from which change_bar_square picks a colour. A file's kind is chosen in the same order for a
 * chip's label and for its tooltip, so the two agree. Nothing is kept between calls; the drawing
 * functions read the current theme each time.
 */
#include "diff_view/cards/chips.h"

#include <algorithm>
#include <cmath>

#include "assets/assets.h"
#include "diff/binary.h"
#include "i18n/i18n.h"
#include "ui/color.h"
#include "ui/tooltip.h"

namespace diff_view::cards {

namespace {

constexpr std::string_view MINUS = "\u2212";

// Gates both the kind chip and size_note, so a file with none of these flags gets neither, however
// its size changed.
bool sized_kind(const model::FileModel& f) { return f.binary || f.too_large || f.lfs; }

// The result points into the argument. "100644" gives "644"; a mode of three characters or fewer
// comes back whole, which keeps the subtraction from wrapping below zero.
std::string_view last_three(std::string_view mode) { return mode.size() <= 3 ? mode : mode.substr(mode.size() - 3); }

}  // namespace

std::string mode_change_label(std::string_view old_mode, std::string_view new_mode) {
  std::string_view o = last_three(old_mode), n = last_three(new_mode);
  if (o == "644" && n == "755") return "+x";
  if (o == "755" && n == "644") return std::string(MINUS) + "x";
  return std::string(o) + " \u2192 " + std::string(n);
}

std::string file_kind_label(const model::FileModel& f) {
  std::string kind;
  if (f.lfs) kind = i18n::t("file-lfs");
  else if (f.too_large) kind = i18n::t("file-too-large");
  else if (f.file_type) kind = std::string(f.file_type->label);
  else kind = i18n::t("file-binary");
  std::optional<std::string> sizes = diff::size_change_text(f.old_size, f.new_size);
  if (!sizes) return kind;
  return kind + " \u00b7 " + *sizes;
}

std::vector<FileChip> file_chips(const model::FileModel& f) {
  std::vector<FileChip> chips;
  if (f.special.symlink()) chips.push_back({i18n::t("chip-symlink"), i18n::t("chip-symlink-tip")});
  else if (f.special.submodule()) chips.push_back({i18n::t("chip-submodule"), i18n::t("chip-submodule-tip")});
  if (sized_kind(f)) {
    std::string label;
    if (f.lfs) label = "LFS";
    else if (f.too_large) label = i18n::t("chip-too-large");
    else if (f.file_type) label = std::string(f.file_type->label);
    else label = i18n::t("chip-binary");
    chips.push_back({std::move(label), file_kind_label(f)});
  }
  if (f.non_utf8) chips.push_back({"Latin-1", i18n::t("chip-latin1-tip")});
  // Both modes must be known, so a file that has a mode on one side only gets no mode chip.
  if (f.special.is_plain() && f.old_mode && f.new_mode && *f.old_mode != *f.new_mode)
    chips.push_back({mode_change_label(*f.old_mode, *f.new_mode),
                     i18n::t("chip-mode-tip", {{"old", *f.old_mode}, {"new", *f.new_mode}})});
  return chips;
}

std::optional<std::string> size_note(const model::FileModel& f) {
  if (!sized_kind(f)) return std::nullopt;
  if (f.old_size && f.new_size) {
    if (*f.old_size == *f.new_size) return i18n::t("file-same-size");
    bool grew = *f.new_size > *f.old_size;
    // The difference is unsigned, so the smaller size is taken from the larger and the sign is
    // added as text: 3000 to 1000 bytes gives 2000 behind a minus sign.
    std::uint64_t d = grew ? *f.new_size - *f.old_size : *f.old_size - *f.new_size;
    return (grew ? std::string("+") : std::string(MINUS)) + diff::size_text(d);
  }
  if (f.old_size) return std::string(MINUS) + diff::size_text(*f.old_size);
  if (f.new_size) return diff::size_text(*f.new_size);
  return std::nullopt;
}

std::string_view short_id(std::string_view id) { return id.substr(0, std::min<std::size_t>(8, id.size())); }

fw::Div short_id_chip(fw::ElementId id, std::string_view full_id) {
  const theme::Theme& t = theme::current();
  fw::StyleRefinement hover;
  hover.background = ui::hsla(t.hover_background);
  hover.text.color = ui::hsla(t.text_color);
  return fw::div()
      .id(std::move(id))
      .flex_none()
      .p_x(6)
      .rounded(4)
      .bg(ui::hsla(t.elevated_background))
      .border(1)
      .border_color(ui::hsla(t.border_color))
      .font_family(std::string(assets::MONO_FAMILY))
      .text_size(11.5f)
      .text_color(ui::hsla(t.text_muted))
      .cursor_pointer()
      .hover(std::move(hover))
      .child(std::string(short_id(full_id)));
}

// The dash between the numbers keeps ids distinct: file 1 chip 11 and file 11 chip 1 would
// otherwise both end in 111.
fw::Div file_chip_element(std::size_t file, std::size_t n, const FileChip& chip) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id(fw::ElementId("file-chip-" + std::to_string(file) + "-" + std::to_string(n)))
                  .flex_none()
                  .p_x(6)
                  .rounded(4)
                  .border(1)
                  .border_color(ui::hsla(t.control_border))
                  .text_size(11)
                  .text_color(ui::hsla(t.text_muted))
                  .child(chip.label);
  return ui::tooltip(std::move(d), chip.tip);
}

ChangeBar change_bar(std::uint32_t a, std::uint32_t d) {
  // With no changes at all the total becomes 1 to avoid dividing by zero. The counts are added as
  // floats, so two large 32-bit values cannot wrap.
  const float total = (a == 0 && d == 0) ? 1.0f : float(a) + float(d);
  const int r = int(std::round(float(a) / total * 5.0f));
  // A side with any changes keeps at least one square: 1000 added and 1 removed rounds to r = 5,
  // yet gives removed = 1 and added = 4.
  const int removed = d == 0 ? 0 : std::min(std::max(5 - r, 1), 5);
  const int added = a == 0 ? 0 : std::min(std::max(r, 1), 5 - std::min(removed, 4));
  return {unsigned(added), unsigned(removed)};
}

fw::Div change_bar_square(unsigned k, unsigned added, unsigned removed) {
  const theme::Theme& t = theme::current();
  // Added is tested first, so it wins where the counts overlap: 1 added and 1000 removed gives
  // counts 1 and 5, drawn as one green and four red squares.
  theme::Color c = k < added ? t.added_color : k < added + removed ? t.removed_color : t.control_border;
  return fw::div().flex_none().size_px(7).rounded(1.5f).bg(ui::hsla(c));
}

}  // namespace diff_view::cards
