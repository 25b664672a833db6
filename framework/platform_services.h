#pragma once
// Services of the desktop platform: the clipboard, opening addresses and
// files with the system, revealing a path in the file manager, prompts
// (message, folder/file and save-location dialogs, all non-blocking and
// answered to a task), fonts added from bytes, the primary display, the
// system's light or dark appearance, and restarting the application.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/style.h"
#include "framework/task.h"

class QWindow;

namespace fw {

class App;
class Subscription;

// --- clipboard (plain text) ---
void write_to_clipboard(const std::string& text);
// The clipboard's text; nothing when it holds no text.
std::optional<std::string> read_from_clipboard();

// --- the system shell ---
// Opens a web address (or any URL) with the system's handler.
bool open_url(const std::string& url);
// Opens a file or folder with the system's default application.
bool open_path(const std::string& path);
// Shows the path in the system file manager (selected where the file manager
// can do that, else its folder is opened). The task yields nothing once the
// file manager was asked to show it, else why it could not be shown (the
// folder is missing, no program opens folders here, or that program's own
// words for its failure).
Task<std::optional<std::string>> reveal_path(const std::string& path);

// --- prompts ---
enum class PromptLevel { Info, Warning, Critical };

// The colours prompts (message prompts and the path dialogs) are drawn in, so
// that they match the application rather than the platform's stock look.
struct PromptPalette {
  Hsla window;          // the dialog's background
  Hsla text;            // its texts
  Hsla field;           // text fields and lists
  Hsla field_text;
  Hsla button;
  Hsla button_text;
  Hsla border;
  Hsla highlight;       // selected rows and the default button's mark
  Hsla highlight_text;
  Hsla faint_text;      // placeholders and disabled texts
};
// Sets the palette of the prompts shown from now on (none: the platform's).
void set_prompt_palette(std::optional<PromptPalette> palette);
// The name the app goes by on the desktop: the title of its prompts, and the
// end of every window title (a title that ends with it already is left as
// it is). Without it the program file's name shows there.
void set_app_display_name(const std::string& name);

struct MessagePrompt {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::optional<std::string> detail;
  std::vector<std::string> buttons;  // in order; the answer is an index
  QWindow* parent = nullptr;         // the window it belongs to (modal to it)
};
// Shows a modal message prompt without blocking. The task yields the index of
// the pressed button, or nothing when the prompt goes away unanswered (Escape
// closes it so). Dropping the task closes the prompt. The prompt is as wide as
// its texts need, within limits, so that they are not squeezed into a column.
Task<std::optional<std::size_t>> prompt(MessagePrompt p);

struct PathPrompt {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::optional<std::string> prompt;  // the confirm label / title
  std::optional<std::string> start_folder;
  QWindow* parent = nullptr;
};
// Asks for existing files or folders. Nothing when cancelled.
Task<Result<std::optional<std::vector<std::string>>>> prompt_for_paths(PathPrompt p);
// Asks for a new path (a save location) in `start_folder`, suggesting `name`.
// Nothing when cancelled.
Task<Result<std::optional<std::string>>> prompt_for_new_path(std::string start_folder,
                                                             std::optional<std::string> suggested_name,
                                                             QWindow* parent = nullptr);

// --- fonts ---
// Adds font files (TrueType/OpenType bytes) to the text system, in order; the
// families become available by name. Fails on the first file that does not
// load.
Result<std::vector<std::string>> add_fonts(const std::vector<std::span<const std::byte>>& fonts);

// --- display and appearance ---
struct DisplayBounds {
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels
};
struct DisplayInfo {
  DisplayBounds bounds;
  double scale_factor = 1;
};
std::optional<DisplayInfo> primary_display();
// Centred on the primary display (at the origin without one).
DisplayBounds centered_bounds(double width, double height);

enum class Appearance { Light, Dark };
Appearance system_appearance();
// f(App&) after the system's appearance changed.
Subscription observe_system_appearance(App& app, std::function<void(App&)> f);

// --- restart ---
// The program started by restart(); by default the running program.
void set_relaunch_program(App& app, std::string path);
// Quits the application (quit hooks included) and starts the relaunch
// program, without arguments, once this process has ended.
void restart(App& app);

}  // namespace fw
