/*
 * Serves the application from the desktop through Qt: clipboard, opening and revealing files,
 * modal prompts, fonts, display geometry, light or dark appearance, and restart. Calls that must
 * wait for the user or another process return a pending task at once. Signal handlers hold copies
 * of its completer and answer later from the event loop, so these tasks need that loop running.
 * Dialogs take their colours from one shared palette as they are created, so a palette set later
 * reaches only later dialogs. Where a desktop service gives no answer, revealing a path and
 * reading the appearance fall back to a simpler source.
 */
#include "framework/platform_services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "framework/app.h"

namespace fw {

// Declared in fw itself, since inside the unnamed namespace below it would name a different
// function with internal linkage.
QColor to_qcolor(Hsla c);  // text.cpp

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The one palette shared by the setter and the dialogs. It is returned by reference so that
// set_prompt_palette can assign through it, and it stays empty until then, which leaves dialogs in
// the platform's colours.
std::optional<PromptPalette>& prompt_palette() {
  static std::optional<PromptPalette> p;
  return p;
}

// Gives a prompt the application's colours, when it has set them.
void apply_prompt_palette(QWidget* dialog) {
  const std::optional<PromptPalette>& p = prompt_palette();
  if (!p) return;
  // Widgets draw their colours as they are: translucent ones are laid over
  // the dialog's background here.
  const QColor base = to_qcolor(p->window);
  // Mixes a translucent colour with the window colour, channel by channel. White at alpha 0.25
  // over a black window gives 0.25 in each channel, fully opaque. The window colour mixed with
  // itself keeps its channels and only loses its transparency.
  auto solid = [&](Hsla c) {
    QColor q = to_qcolor(c);
    const double a = q.alphaF();
    if (a >= 1) return q;
    return QColor::fromRgbF(float(q.redF() * a + base.redF() * (1 - a)), float(q.greenF() * a + base.greenF() * (1 - a)),
                            float(q.blueF() * a + base.blueF() * (1 - a)));
  };
  QPalette pal = dialog->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // Disabled widgets differ from the others only in their text roles, which take the faint
    // colour.
    const bool disabled = g == QPalette::Disabled;
    pal.setColor(g, QPalette::Window, solid(p->window));
    pal.setColor(g, QPalette::WindowText, solid(disabled ? p->faint_text : p->text));
    pal.setColor(g, QPalette::Base, solid(p->field));
    pal.setColor(g, QPalette::AlternateBase, solid(p->window));
    pal.setColor(g, QPalette::Text, solid(disabled ? p->faint_text : p->field_text));
    pal.setColor(g, QPalette::PlaceholderText, solid(p->faint_text));
    pal.setColor(g, QPalette::Button, solid(p->button));
    pal.setColor(g, QPalette::ButtonText, solid(disabled ? p->faint_text : p->button_text));
    pal.setColor(g, QPalette::BrightText, solid(p->highlight_text));
    pal.setColor(g, QPalette::Highlight, solid(p->highlight));
    pal.setColor(g, QPalette::HighlightedText, solid(p->highlight_text));
    pal.setColor(g, QPalette::ToolTipBase, solid(p->field));
    pal.setColor(g, QPalette::ToolTipText, solid(p->field_text));
    pal.setColor(g, QPalette::Light, solid(p->border));
    pal.setColor(g, QPalette::Midlight, solid(p->border));
    pal.setColor(g, QPalette::Mid, solid(p->border));
    pal.setColor(g, QPalette::Dark, solid(p->border));
    pal.setColor(g, QPalette::Shadow, solid(p->window));
    pal.setColor(g, QPalette::Link, solid(p->highlight));
  }
  dialog->setPalette(pal);
}

// A message box that Escape closes unanswered even when none of its buttons
// is a cancel button.
class PromptBox : public QMessageBox {
 protected:
  // Handled before the base class sees the key. reject() ends in the finished signal, which is
  // where prompt() gives the empty answer.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Cancel)) {
      reject();
      return;
    }
    QMessageBox::keyPressEvent(e);
  }
  // A message box without a button of the rejecting kind ignores its
  // window's close button; here that closes it unanswered, as Escape does.
  void closeEvent(QCloseEvent* e) override { QDialog::closeEvent(e); }
};

// Widens the box's text labels to what their longest line needs, within
// 280 to 560 px, so that the texts are not wrapped into a narrow column.
void fit_prompt_width(QMessageBox* box) {
  // Works on the labels that exist now, so the box must have its texts before this is called.
  // Labels without text, such as one showing the icon, and those that do not wrap keep their
  // width.
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->wordWrap()) continue;
    const QFontMetrics m(label->font());
    int widest = 0;
    for (const QString& line : label->text().split('\n')) widest = std::max(widest, m.horizontalAdvance(line));
    // The 8 px are slack beyond the measured text. A longest line of 400 px gives 408, one of 100
    // px is raised to 280, and one of 700 px is held at 560 and still wraps.
    label->setMinimumWidth(std::clamp(widest + 8, 280, 560));
  }
}

// Makes a dialog modal to the window it belongs to.
void attach_to(QWidget* dialog, QWindow* parent) {
  // With no window to belong to, the dialog blocks the whole application instead. Call this before
  // show(), because Qt does not apply a changed modality to a widget already visible.
  if (!parent) {
    dialog->setWindowModality(Qt::ApplicationModal);
    return;
  }
  dialog->setWindowModality(Qt::WindowModal);
  dialog->winId();  // creates the native window so it can get a transient parent
  if (QWindow* w = dialog->windowHandle()) w->setTransientParent(parent);
}

// Shows a file dialog that answers the task when it finishes, with
// `answer_of(dialog, accepted)`; dropping the task closes the dialog.
template <class T, class F>
void show_file_dialog(QFileDialog* dialog, Completer<T> answer, F answer_of) {
  // The dialog is the context object, so the connection ends with it. It is also the sender of
  // this signal, so it is released with deleteLater() and not deleted while it is still emitting.
  QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog, answer_of](int result) mutable {
    answer.complete(answer_of(dialog, result == QDialog::Accepted));
    dialog->deleteLater();
  });
  // Cancelling hides the dialog at once, while its deletion waits for the event loop.
  answer.on_cancel([dialog] {
    dialog->hide();
    dialog->deleteLater();
  });
  dialog->show();
}
}  // namespace

// ---------------------------------------------------------------------------
// Clipboard.

void write_to_clipboard(const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); }

// Nothing is returned when the clipboard holds no text, for example only an image, which keeps
// that case apart from an empty text.
std::optional<std::string> read_from_clipboard() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

// ---------------------------------------------------------------------------
// Shell.

bool open_url(const std::string& url) { return QDesktopServices::openUrl(QUrl(qs(url))); }

// Built as a local file URL, so that a '#' or '?' in a file name stays part of the path and is not
// read as a fragment or query.
bool open_path(const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path))); }

namespace {

// How long an opener may run before it counts as having opened the folder:
// some run the file manager itself and end only when it is closed.
constexpr int OPENER_GRACE_MS = 10'000;

// Opens the folder with the desktop's opener program, run directly (no
// shell) with the folder as a file: URL, so that no name is taken for an
// option or another scheme. Its failure and its last line on stderr come
// back through `done`.
void open_folder_with_opener(const QString& folder, Completer<std::optional<std::string>> done) {
  // xdg-open is preferred. gio is the second choice and needs its "open" subcommand before the
  // URL. Full encoding turns a space in the folder's name into %20.
  QString program = QStandardPaths::findExecutable("xdg-open");
  QStringList args;
  if (!program.isEmpty()) {
    args << QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
  } else if (program = QStandardPaths::findExecutable("gio"); !program.isEmpty()) {
    args << "open" << QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
  } else {
    done.complete(std::string("no program opens folders on this desktop (xdg-open is not installed)"));
    return;
  }
  const QString name = QFileInfo(program).fileName();
  // No parent: the process object outlives a quitting app rather than
  // taking the file manager it started down with it.
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(args);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  // Shared by the two handlers that collect stderr, since both run after this function has
  // returned.
  auto err = std::make_shared<QByteArray>();
  QObject::connect(process, &QProcess::readyReadStandardError, process, [process, err] {
    err->append(process->readAllStandardError());
    // Only the tail is kept, because the message is taken from the last line. At 10000 bytes the
    // first 1808 are dropped.
    if (err->size() > 8192) err->remove(0, err->size() - 8192);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, done, name](QProcess::ProcessError e) mutable {
    // A program that never started emits no finished signal, so it is answered and cleaned up
    // here. Other errors are left to the finished handler; a crash, for one, arrives there as
    // well.
    if (e != QProcess::FailedToStart) return;
    done.complete((name + " could not be started: " + process->errorString()).toStdString());
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, err, done, name](int code, QProcess::ExitStatus status) mutable {
                     // Picks up what was written after the last read notification, which may hold
                     // the very line wanted.
                     err->append(process->readAllStandardError());
                     if (status == QProcess::NormalExit && code == 0) {
                       done.complete(std::nullopt);
                     } else {
                       QString said;
                       // Each line that is not blank replaces the one before, so the last such
                       // line remains. Without one, the message is made from the way the process
                       // ended.
                       for (const QByteArray& line : err->split('\n'))
                         if (!line.trimmed().isEmpty()) said = QString::fromUtf8(line.trimmed());
                       if (said.size() > 300) said = said.left(300) + QChar(0x2026);
                       if (said.isEmpty())
                         said = status == QProcess::CrashExit ? name + " stopped unexpectedly"
                                                              : name + " ended with exit code " + QString::number(code);
                       done.complete(said.toStdString());
                     }
                     process->deleteLater();
                   });
  // Answers success if the opener is still running by then, and leaves it running. The process is
  // the timer's context, so the timer does nothing once the process object is gone.
  QTimer::singleShot(OPENER_GRACE_MS, process, [done]() mutable { done.complete(std::nullopt); });
  // Started only after the handlers are connected, since a failure to start may be reported from
  // within this call.
  process->start();
}

}  // namespace

// The task's value is an error message, and an empty one means success. The outcome is reported
// through the task even when it is known before returning.
Task<std::optional<std::string>> reveal_path(const std::string& path) {
  auto [task, done] = make_pending<std::optional<std::string>>();
  // Made absolute because the file manager is another process, with a working directory of its
  // own.
  QString file = QFileInfo(qs(path)).absoluteFilePath();
  if (!QFileInfo::exists(file)) {
    done.complete(std::string("the folder does not exist"));
    return std::move(task);
  }
  // The folder for the fallback: a directory stands for itself, while /a/b.txt gives /a.
  QString folder = QFileInfo(file).isDir() ? file : QFileInfo(file).absolutePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open_folder_with_opener(folder, done);
    return std::move(task);
  }
  // The freedesktop file-manager interface selects the item; without it the
  // folder is opened.
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a list of URIs and a startup id, which is left empty.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // The call does not block the interface. No reply within 2000 ms counts as an error, and so does
  // a desktop without this service; both lead to the opener.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder, done](QDBusPendingCallWatcher* w) mutable {
    if (w->isError()) open_folder_with_opener(folder, done);
    else done.complete(std::nullopt);
    w->deleteLater();
  });
  return std::move(task);
}

// ---------------------------------------------------------------------------
// Prompts.

void set_prompt_palette(std::optional<PromptPalette> palette) { prompt_palette() = std::move(palette); }

// Also the title of message prompts created afterwards.
void set_app_display_name(const std::string& name) { QGuiApplication::setApplicationDisplayName(qs(name)); }

// Answers with the index of the pressed button in p.buttons. With "Save" and "Discard", pressing
// the second gives 1; Escape or closing the window gives an empty value.
Task<std::optional<std::size_t>> prompt(MessagePrompt p) {
  auto [task, answer] = make_pending<std::optional<std::size_t>>();
  auto* box = new PromptBox();
  // Closing must not delete the box, as the handlers below do that themselves through
  // deleteLater().
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  apply_prompt_palette(box);
  switch (p.level) {
    case PromptLevel::Info:
      box->setIcon(QMessageBox::Information);
      break;
    case PromptLevel::Warning:
      box->setIcon(QMessageBox::Warning);
      break;
    case PromptLevel::Critical:
      box->setIcon(QMessageBox::Critical);
      break;
  }
  box->setWindowTitle(QGuiApplication::applicationDisplayName());
  box->setText(qs(p.message));
  if (p.detail) box->setInformativeText(qs(*p.detail));
  std::vector<QAbstractButton*> buttons;
  // All buttons get the same neutral role, so Qt attaches no accept or reject meaning to them.
  // They are told apart by pointer, which is why they are kept in the caller's order.
  for (const auto& label : p.buttons) buttons.push_back(box->addButton(qs(label), QMessageBox::ActionRole));
  // The first button is the one Enter presses. With no buttons given, Qt shows an OK button of its
  // own; it matches no entry in the list, so pressing it counts as unanswered.
  if (!buttons.empty()) box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  fit_prompt_width(box);
  attach_to(box, p.parent);

  // Qt emits buttonClicked before finished, so the index gets in ahead of the empty answer below.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, buttons](QAbstractButton* b) mutable {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == b) answer.complete(std::optional<std::size_t>(i));
    }
  });
  QObject::connect(box, &QDialog::finished, box, [answer, box](int) mutable {
    answer.complete(std::optional<std::size_t>());  // no-op when a button answered
    box->deleteLater();
  });
  answer.on_cancel([box] {
    box->hide();
    box->deleteLater();
  });
  box->show();
  return std::move(task);
}

// Three outcomes: a failure when the request itself is invalid, an empty value when the user
// dismisses the dialog, and otherwise the chosen paths.
Task<Result<std::optional<std::vector<std::string>>>> prompt_for_paths(PathPrompt p) {
  using Answer = Result<std::optional<std::vector<std::string>>>;
  auto [task, answer] = make_pending<Answer>();
  if (!p.files && !p.directories) {
    answer.complete(Answer(fail("a path prompt must allow files or folders")));
    return std::move(task);
  }
  auto* dialog = new QFileDialog();
  apply_prompt_palette(dialog);
  if (p.start_folder) dialog->setDirectory(qs(*p.start_folder));
  if (p.prompt) {
    dialog->setWindowTitle(qs(*p.prompt));
    dialog->setLabelText(QFileDialog::Accept, qs(*p.prompt));
  }
  if (p.directories && !p.files) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (p.multiple) {
      // The folder mode chooses one folder; the widget-based dialog's views
      // allow several when their selection is widened.
      dialog->setOption(QFileDialog::DontUseNativeDialog, true);
      // The views belong to Qt's widget-based dialog, so the option above has to be set before
      // they are looked up. They are recognised by the object names Qt gives them.
      for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        if (view->objectName() == "listView" || view->objectName() == "treeView")
          view->setSelectionMode(QAbstractItemView::ExtendedSelection);
      }
    }
  } else {
    dialog->setFileMode(p.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  attach_to(dialog, p.parent);
  show_file_dialog(dialog, answer, [](QFileDialog* d, bool accepted) {
    if (!accepted) return Answer(std::nullopt);
    std::vector<std::string> paths;
    for (const QString& f : d->selectedFiles()) paths.push_back(f.toStdString());
    return Answer(std::move(paths));
  });
  return std::move(task);
}

Task<Result<std::optional<std::string>>> prompt_for_new_path(std::string start_folder,
                                                             std::optional<std::string> suggested_name,
                                                             QWindow* parent) {
  using Answer = Result<std::optional<std::string>>;
  auto [task, answer] = make_pending<Answer>();
  auto* dialog = new QFileDialog();
  apply_prompt_palette(dialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Permits a name that does not exist yet, which the existing-file modes would refuse.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDirectory(qs(start_folder));
  // Comes after setDirectory so that a bare name is placed in the start folder.
  if (suggested_name) dialog->selectFile(qs(*suggested_name));
  attach_to(dialog, parent);
  show_file_dialog(dialog, answer, [](QFileDialog* d, bool accepted) {
    QStringList files = d->selectedFiles();
    // The emptiness check also protects front() below.
    if (!accepted || files.isEmpty()) return Answer(std::nullopt);
    return Answer(files.front().toStdString());
  });
  return std::move(task);
}

// ---------------------------------------------------------------------------
// Fonts.

Result<std::vector<std::string>> add_fonts(const std::vector<std::span<const std::byte>>& fonts) {
  std::vector<std::string> families;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    // Copies the bytes, so the caller's buffers need not outlive this call.
    QByteArray bytes(reinterpret_cast<const char*>(fonts[i].data()), static_cast<qsizetype>(fonts[i].size()));
    int id = QFontDatabase::addApplicationFontFromData(bytes);
    // Stops at the first font that fails; those before it stay registered although their names are
    // not returned. Counting starts at 1 for the reader: index 1 of three gives "font 2 of 3 did
    // not load".
    if (id < 0) return fail("font " + std::to_string(i + 1) + " of " + std::to_string(fonts.size()) + " did not load");
    for (const QString& f : QFontDatabase::applicationFontFamilies(id)) {
      std::string name = f.toStdString();
      // Several fonts may share a family, such as its regular and bold faces. The name is listed
      // once, where it first appeared.
      if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(name);
    }
  }
  return families;
}

// ---------------------------------------------------------------------------
// Display and appearance.

std::optional<DisplayInfo> primary_display() {
  // There may be no screen at all, in which case the result is empty.
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return std::nullopt;
  QRect g = s->geometry();
  return DisplayInfo{DisplayBounds{double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                     s->devicePixelRatio()};
}

// On a 1920 by 1080 display at the origin, 800 by 600 lands at 560, 240. A size larger than the
// display starts outside it: a width of 2000 gives x = -40. Without a display the origin is used.
DisplayBounds centered_bounds(double width, double height) {
  auto d = primary_display();
  if (!d) return DisplayBounds{0, 0, width, height};
  return DisplayBounds{d->bounds.x + (d->bounds.width - width) / 2, d->bounds.y + (d->bounds.height - height) / 2, width,
                height};
}

namespace {
// The desktop portal's colour-scheme setting: 1 prefers dark, 2 prefers light,
// 0 no preference.
std::optional<Appearance> portal_appearance() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  // Blocks the calling thread, for 300 ms at most, so a slow portal cannot hold it longer.
  QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  QVariant v = reply.arguments().front();
  // The value may arrive wrapped in variants inside the reply's own variant. Up to three layers
  // are removed; if no number is left after that, the setting counts as unknown.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
  bool ok = false;
  uint scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return Appearance::Dark;
  if (scheme == 2) return Appearance::Light;
  // No preference and unknown values both end here, which sends system_appearance() to the
  // palette.
  return std::nullopt;
}

}  // namespace

// Reports appearance changes: the application palette changing, and the
// desktop portal's colour-scheme setting changing.
class AppearanceWatcher : public QObject {
  Q_OBJECT
 public:
  // The slot is connected by its text signature, so it relies on Q_OBJECT and on the moc file
  // included at the end.
  explicit AppearanceWatcher(std::function<void()> changed) : changed_(std::move(changed)) {
    qApp->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      bus.connect("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.Settings", "SettingChanged", this,
                  SLOT(setting_changed(QString, QString, QDBusVariant)));
    }
  }
  ~AppearanceWatcher() override {
    // qApp is null once the application object has been destroyed, which may happen before the
    // watcher goes.
    if (qApp) qApp->removeEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    // A filter on the application sees the events of its other objects too, so only the event sent
    // to the application itself counts. Returning false lets each event go on to its receiver.
    if (o == qApp && e->type() == QEvent::ApplicationPaletteChange) changed_();
    return false;
  }

 public Q_SLOTS:
  // The new value is ignored: the callback learns only that something changed and has to read the
  // appearance again. One switch of theme may arrive both here and as a palette change, so the
  // callback must bear being called twice.
  void setting_changed(const QString& ns, const QString& key, const QDBusVariant&) {
    if (ns == "org.freedesktop.appearance" && key == "color-scheme") changed_();
  }

 private:
  std::function<void()> changed_;
};

Appearance system_appearance() {
  if (auto a = portal_appearance()) return *a;
  // Without a preference, the platform palette tells: a dark window colour
  // means a dark appearance.
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255 and is split in the middle: a window grey of 30 is dark, one of
  // 240 is light.
  return window.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

// The callback runs inside an update of the app, and not for the appearance current at the time of
// subscribing. The app is captured by reference and must outlive the watcher.
Subscription observe_system_appearance(App& app, std::function<void(App&)> f) {
  auto* watcher = new AppearanceWatcher([&app, f = std::move(f)] {
    app.begin_update();
    f(app);
    app.end_update();
  });
  // The watcher has no parent object, so this function is what frees it. Deleting it removes the
  // event filter and, as for any QObject, its signal connections.
  return Subscription([watcher] { delete watcher; });
}

// ---------------------------------------------------------------------------
// Restart.

namespace {
// A type of its own, because the app's global is looked up by type.
struct Relaunch {
  std::string program;
};
}  // namespace

void set_relaunch_program(App& app, std::string path) { app.set_global(Relaunch{std::move(path)}); }

void restart(App& app) {
  std::string program = QCoreApplication::applicationFilePath().toStdString();
  // A program set through set_relaunch_program replaces the path of the running executable.
  if (auto* r = app.try_global<Relaunch>()) program = r->program;
  // A detached shell waits for this process to end, then starts the program.
  QString script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\"";
  // The argument after the script becomes $0, the process id $1 and the program $2. Passed this
  // way, a path with spaces or quotes is never parsed as shell code. kill -0 sends no signal and
  // only tests whether the process exists. The program is started without arguments.
  QProcess::startDetached("/bin/sh", {"-c", script, "vantrel-relaunch", QString::number(QCoreApplication::applicationPid()),
                                      qs(program)});
  // The shell keeps waiting until this process is gone, so the new instance starts only after the
  // quit has completed.
  app.quit();
}

}  // namespace fw

#include "platform_services.moc"
