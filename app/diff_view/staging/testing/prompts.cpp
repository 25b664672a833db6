/*
 * Finds the app's open QMessageBox, copies what it shows, and then clicks one of its buttons or
 * rejects it. The app is run between checks, both until a box appears and until none is visible.
 * The contents are copied before the box is closed, so the result doesn't depend on the box still
 * existing.
 */
#include "diff_view/staging/testing/prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "testing/run_until.h"

namespace staging_testing {

namespace {

QMessageBox* visible_box() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

}  // namespace

bool prompt_visible() { return visible_box() != nullptr; }

std::optional<SeenPrompt> answer_prompt(fw::App& app, const std::optional<std::string>& label) {
  QMessageBox* box = nullptr;
  if (!app_testing::run_until(app, [&] { return (box = visible_box()) != nullptr; }, std::chrono::seconds(10)))
    return std::nullopt;
  SeenPrompt seen;
  seen.message = box->text().toStdString();
  seen.detail = box->informativeText().toStdString();
  seen.warning = box->icon() == QMessageBox::Warning;
  QAbstractButton* press = nullptr;
  // The buttons were added in order, all with one role; the box lists them so.
  for (QAbstractButton* b : box->buttons()) {
    seen.buttons.push_back(b->text().toStdString());
    // When two buttons carry the same text, the later one is pressed.
    if (label && b->text().toStdString() == *label) press = b;
  }
  // On this path the box is neither clicked nor rejected, so it stays open.
  if (label && !press) return std::nullopt;
  if (press) {
    press->click();
  } else {
    box->done(QDialog::Rejected);
  }
  app_testing::run_until(app, [] { return visible_box() == nullptr; }, std::chrono::seconds(10));
  return seen;
}

}  // namespace staging_testing
