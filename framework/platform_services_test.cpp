/*
 * Exercises the platform services end to end with real widgets. The prompt tests start a prompt,
 * find its widget, act on it as a user would and then block on the task for the answer. Finding
 * the widget runs the event loop, so it has to come between starting the prompt and acting on it.
 * The reveal tests instead point PATH at a private folder and read back what a scripted opener was
 * given. Palettes, the display name and PATH belong to the whole process, so a change made in one
 * test can reach the tests after it.
 */
#include "framework/platform_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/app.h"
#include "framework/timer.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

// Runs the event loop for up to 10 seconds until a visible top-level widget of type W exists. On a
// timeout it records a failure and returns null, so callers assert on the pointer before using it.
// The check inside is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
template <class W>
W* find_top_level(App& app) {
  W* found = nullptr;
  const bool shown = app.run_until(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          // Hidden widgets of the same type are passed over. The loop does not stop at a match, so
          // with several visible ones the last in Qt's list wins.
          if (auto* x = qobject_cast<W*>(w); x && x->isVisible()) found = x;
        }
        return found != nullptr;
      },
      10s);
  EXPECT_TRUE(shown);
  return found;
}

TEST(Clipboard, RoundTripsPlainText) {
  App app;
  // The accented letter takes two bytes in UTF-8, so a lossy conversion on the way to the
  // clipboard or back would show here, as would a changed line break.
  write_to_clipboard("héllo\nworld");
  EXPECT_EQ(read_from_clipboard(), "héllo\nworld");
}

TEST(Prompt, AnswersTheIndexOfThePressedButton) {
  App app;
  auto answer = prompt({PromptLevel::Warning, "Discard 2 files?", "You can undo with Ctrl+Z.", {"Discard", "Keep", "Cancel"}});
  auto* box = find_top_level<QMessageBox>(app);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Discard 2 files?");
  EXPECT_EQ(box->informativeText(), "You can undo with Ctrl+Z.");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  auto buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 3);
  // The button is looked up by its label, so the test does not depend on the order in which
  // buttons() lists them. "Keep" was given second, hence the answer 1.
  QAbstractButton* keep = nullptr;
  for (auto* b : buttons) {
    if (b->text() == "Keep") keep = b;
  }
  ASSERT_NE(keep, nullptr);
  keep->click();
  EXPECT_EQ(app.block_on(std::move(answer)), std::optional<std::size_t>(1));
}

// The prompt's title is the name the app goes by, not its program file's.
TEST(Prompt, IsTitledWithTheAppsName) {
  App app;
  set_app_display_name("Product");
  auto answer = prompt({PromptLevel::Info, "Product", "Version 1", {"OK"}});
  auto* box = find_top_level<QMessageBox>(app);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Product");
  box->buttons().front()->click();
  EXPECT_EQ(app.block_on(std::move(answer)), std::optional<std::size_t>(0));
}

TEST(Prompt, ClosedWithoutAnAnswerGivesNothing) {
  App app;
  auto answer = prompt({PromptLevel::Info, "About", std::nullopt, {"OK", "Licences"}});
  auto* box = find_top_level<QMessageBox>(app);
  ASSERT_NE(box, nullptr);
  // Ends the dialog without a button being clicked, which must come back as no answer and not as
  // the index of some button.
  box->done(QDialog::Rejected);
  EXPECT_EQ(app.block_on(std::move(answer)), std::nullopt);
}

// The window's close button (what the window manager's close asks for) is
// an answer of none, as Escape is, whatever buttons the prompt has.
TEST(Prompt, TheWindowsCloseButtonDismissesItUnanswered) {
  App app;
  auto answer = prompt({PromptLevel::Warning, "Discard 2 files?", std::nullopt, {"Discard", "Keep", "Cancel"}});
  auto* box = find_top_level<QMessageBox>(app);
  ASSERT_NE(box, nullptr);
  // close() returns false when the dialog ignores the close event, which QMessageBox does when it
  // knows of no escape button.
  const bool closed = box->close();
  EXPECT_TRUE(closed) << "the close was refused";
  if (!closed) box->reject();  // ends the wait below all the same
  EXPECT_EQ(app.block_on(std::move(answer)), std::nullopt);
}

TEST(Prompt, DroppingTheTaskClosesThePrompt) {
  App app;
  {
    // The task lives only in this block, so leaving it is what drops the task while the prompt is
    // still open.
    auto answer = prompt({PromptLevel::Critical, "Gone", std::nullopt, {"OK"}});
    ASSERT_NE(find_top_level<QMessageBox>(app), nullptr);
  }
  // Blocking on a short timer turns the event loop, so that closing work queued by the drop can
  // run before the widgets are examined.
  app.block_on(timer(1ms));
  // A message box that is destroyed and one that is merely hidden both pass.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// With a prompt palette set, a prompt is drawn in it, not in the platform's
// stock colours: its background, and the text of its message.
TEST(Prompt, IsDrawnInThePromptPalette) {
  App app;
  PromptPalette p;
  p.window = Hsla::from_rgba({0.1f, 0.12f, 0.16f, 1});
  p.text = Hsla::from_rgba({0.95f, 0.9f, 0.2f, 1});
  // Only two colours are in play, one for all surfaces and one for all texts, so a pixel of any
  // other hue comes from outside the palette or from blending at glyph edges.
  p.field = p.button = p.border = p.highlight = p.window;
  p.field_text = p.button_text = p.highlight_text = p.faint_text = p.text;
  set_prompt_palette(p);
  auto answer = prompt({PromptLevel::Info, "Palette", std::nullopt, {"OK"}});
  auto* box = find_top_level<QMessageBox>(app);
  // The palette applies to prompts shown later, so it can be withdrawn once this box is up. This
  // comes before the assertion because a failing ASSERT returns at once and would leave the
  // palette set for other tests.
  set_prompt_palette(std::nullopt);
  ASSERT_NE(box, nullptr);
  const QImage picture = box->grab().toImage();
  ASSERT_FALSE(picture.isNull());
  const QColor corner = picture.pixelColor(2, 2);
  // One step of an 8-bit channel is about 0.004, so the tolerance of 0.01 allows for rounding by
  // two steps.
  EXPECT_NEAR(corner.redF(), 0.1, 0.01);
  EXPECT_NEAR(corner.greenF(), 0.12, 0.01);
  EXPECT_NEAR(corner.blueF(), 0.16, 0.01);
  // Some pixel of the message is the text colour, or close to it.
  bool text_drawn = false;
  for (int y = 0; y < picture.height() && !text_drawn; ++y)
    for (int x = 0; x < picture.width() && !text_drawn; ++x) {
      const QColor c = picture.pixelColor(x, y);
      // The text is (0.95, 0.9, 0.2) on a background of (0.1, 0.12, 0.16). The red and green
      // limits demand a pixel almost fully covered by a glyph, and the blue limit rules out white
      // text.
      text_drawn = c.redF() > 0.85 && c.greenF() > 0.8 && c.blueF() < 0.35;
    }
  EXPECT_TRUE(text_drawn);
  box->done(QDialog::Rejected);
  EXPECT_EQ(app.block_on(std::move(answer)), std::nullopt);
}

TEST(PathPrompt, AcceptedAndCancelled) {
  App app;
  PathPrompt folders;
  folders.files = false;
  folders.directories = true;
  folders.multiple = true;
  folders.prompt = "Open Repository";
  folders.start_folder = "/tmp";
  auto chosen = prompt_for_paths(folders);
  auto* dialog = find_top_level<QFileDialog>(app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  // Several folders can be selected.
  int views = 0;
  for (auto* v : dialog->findChildren<QAbstractItemView*>()) {
    // These are the object names of the two file views in Qt's own dialog; other item views, such
    // as the sidebar, are skipped. Counting exactly two below keeps the loop from passing because
    // it found nothing.
    if (v->objectName() != "listView" && v->objectName() != "treeView") continue;
    ++views;
    EXPECT_EQ(v->selectionMode(), QAbstractItemView::ExtendedSelection);
  }
  EXPECT_EQ(views, 2);
  dialog->selectFile("/tmp");
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
  // dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();
  auto r = app.block_on(std::move(chosen));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_FALSE((*r)->empty());

  auto cancelled = prompt_for_new_path("/tmp", "review.md");
  dialog = find_top_level<QFileDialog>(app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  dialog->reject();
  auto c = app.block_on(std::move(cancelled));
  // Cancelling is not an error: the result is a success that holds an empty optional.
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, std::nullopt);

  // With files switched off and directories off by default there is nothing to ask for, so the
  // task gives an error, which differs from the cancelled case above.
  PathPrompt nothing;
  nothing.files = false;
  auto neither = app.block_on(prompt_for_paths(nothing));
  EXPECT_FALSE(neither);
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, which the font
// test uses to skip itself.
std::vector<std::byte> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> b(c.size());
  std::memcpy(b.data(), c.data(), c.size());
  return b;
}

TEST(Fonts, AddsFontsFromBytes) {
  App app;
  auto regular = read_file("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf");
  auto bold = read_file("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf");
  if (regular.empty() || bold.empty()) GTEST_SKIP() << "fonts-jetbrains-mono is not installed";
  // Both files belong to one family, and the family is expected once, not once per file.
  auto families = add_fonts({regular, bold});
  ASSERT_TRUE(families) << families.error().to_string();
  EXPECT_EQ(*families, std::vector<std::string>{"JetBrains Mono"});

  // The broken font comes second, after one that loads, so the message shows that the position is
  // counted from 1.
  std::vector<std::byte> junk(100, std::byte{7});
  auto bad = add_fonts({regular, junk});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "font 2 of 2 did not load");
}

TEST(Display, PrimaryDisplayAndCentredBounds) {
  App app;
  auto d = primary_display();
  ASSERT_TRUE(d);
  EXPECT_GT(d->bounds.width, 0);
  auto b = centered_bounds(200, 100);
  EXPECT_DOUBLE_EQ(b.x + b.width / 2, d->bounds.x + d->bounds.width / 2);
  EXPECT_DOUBLE_EQ(b.y + b.height / 2, d->bounds.y + d->bounds.height / 2);
  EXPECT_EQ(b.width, 200);
  // Without a desktop preference the palette's window colour decides.
  const QPalette saved = QGuiApplication::palette();
  QPalette p = saved;
  p.setColor(QPalette::Window, QColor(250, 250, 250));
  QGuiApplication::setPalette(p);
  EXPECT_EQ(system_appearance(), Appearance::Light);
  p.setColor(QPalette::Window, QColor(30, 30, 30));
  QGuiApplication::setPalette(p);
  EXPECT_EQ(system_appearance(), Appearance::Dark);
  QGuiApplication::setPalette(saved);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {
TEST(Display, AppearanceObserversHearPaletteChanges) {
  App app;
  int changes = 0;
  std::optional<Appearance> heard;
  auto sub = observe_system_appearance(app, [&](App&) {
    ++changes;
    heard = system_appearance();
  });
  QPalette p = QGuiApplication::palette();
  p.setColor(QPalette::Window, QColor(20, 20, 20));
  QGuiApplication::setPalette(p);
  // The notification may need the event loop to arrive. The condition is "at least one" because a
  // single palette change may be announced more than once.
  ASSERT_TRUE(app.run_until([&] { return changes > 0; }, 10s));
  // A dark window colour: the observer hears a dark appearance.
  EXPECT_EQ(heard, Appearance::Dark);
  // Resetting the subscription must silence the observer. The events processed after the next
  // palette change give a surviving observer its chance to run before the counts are compared.
  sub.reset();
  int before = changes;
  p.setColor(QPalette::Window, QColor(240, 240, 240));
  QGuiApplication::setPalette(p);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, before);
}
}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Revealing a folder without a file-manager service on the session bus: the
// desktop's opener program is run on it, and its failure comes back with its
// reason. The opener here is a script put first on PATH.
class RevealPath : public ::testing::Test {
 protected:
  std::filesystem::path root;
  std::string old_path;
  App app;

  void SetUp() override {
    if (QDBusConnection bus = QDBusConnection::sessionBus();
        bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered("org.freedesktop.FileManager1"))
      GTEST_SKIP() << "a file manager answers on the session bus here";
    // mkdtemp writes the generated name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/reveal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "bin");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only the opener (when a test writes one) and the tools it runs.
    setenv("PATH", (root / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    // The root is still empty when SetUp skipped the test before making the folder, and TearDown
    // runs in that case too.
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // An opener that writes each argument on a line of `args` and ends as
  // the script's tail says.
  void opener(const std::string& name, const std::string& tail) {
    std::filesystem::path p = root / "bin" / name;
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything runs it. Each run of the script truncates `args`, which therefore holds the
    // arguments of the latest run only.
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (root / "args").string()
                     << "'\n" << tail;
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // Gives an empty string when no opener has run, since the file is then absent.
  std::string args() {
    std::ifstream in(root / "args");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::optional<std::string> reveal(const std::filesystem::path& p) { return app.block_on(reveal_path(p.string())); }
};

TEST_F(RevealPath, TheOpenersFailureComesBackWithItsLastWords) {
  // The script writes two lines to stderr and fails. Only the last line is expected back, without
  // its line break.
  opener("xdg-open", "echo 'looking for a handler' >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  std::filesystem::create_directories(root / "repo");
  const std::string url = "file://" + (root / "repo").string();
  EXPECT_EQ(reveal(root / "repo"), "xdg-open: no method available for opening '" + url + "'");
  EXPECT_EQ(args(), url + "\n");
}

TEST_F(RevealPath, AnOpenerThatSucceedsGivesNothing) {
  opener("xdg-open", "exit 0\n");
  std::filesystem::create_directories(root / "repo");
  EXPECT_EQ(reveal(root / "repo"), std::nullopt);
}

TEST_F(RevealPath, AnOpenerThatSaysNothingIsReportedByItsExitCode) {
  opener("xdg-open", "exit 4\n");
  std::filesystem::create_directories(root / "repo");
  EXPECT_EQ(reveal(root / "repo"), "xdg-open ended with exit code 4");
}

// Folder names that look like options or addresses reach the opener as one
// file: URL each.
TEST_F(RevealPath, TheFolderIsPassedAsOneFileUrl) {
  opener("xdg-open", "exit 0\n");
  struct Case {
    std::string name, url_tail;
  };
  // A space becomes %20, while the semicolon, dollar sign and parentheses stay as they are. The
  // percent sign becomes %25 and the hash %23, since a bare hash would start the fragment of the
  // URL and cut the folder name short.
  for (const Case& c : std::vector<Case>{{"--help", "--help"},
                                         {"-n", "-n"},
                                         {"http:x", "http:x"},
                                         {"a b;$(touch pwned)", "a%20b;$(touch%20pwned)"},
                                         {"50%#1", "50%25%231"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(root / c.name);
    EXPECT_EQ(reveal(root / c.name), std::nullopt);
    EXPECT_EQ(args(), "file://" + root.string() + "/" + c.url_tail + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
}

TEST_F(RevealPath, WithoutAnOpenerTheReasonSaysSo) {
  std::filesystem::create_directories(root / "repo");
  // The fixture's bin folder is empty here and is all that PATH names, so no opener can be found.
  EXPECT_EQ(reveal(root / "repo"), "no program opens folders on this desktop (xdg-open is not installed)");
}

TEST_F(RevealPath, AMissingFolderIsNotOpened) {
  // This opener would succeed, so the reported reason and the absent `args` file together show
  // that it was never started.
  opener("xdg-open", "exit 0\n");
  EXPECT_EQ(reveal(root / "gone"), "the folder does not exist");
  EXPECT_FALSE(std::filesystem::exists(root / "args"));
}

}  // namespace
}  // namespace fw
