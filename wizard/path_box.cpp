/*
 * An editable combo box whose signals are driven by two flags. Typing sets typing_, and the
 * text-change handler that follows uses it up to decide whether textTyped goes out ahead of
 * boxEvent. While quiet_ is set, text changes and choices send nothing.
 */
#include "wizard/path_box.h"

#include <QEvent>
#include <QLineEdit>

namespace wizard {

PathBox::PathBox(QWidget* parent) : QComboBox(parent) {
  // Comes first because lineEdit() is null, and a completer cannot be set, until the box is
  // editable.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // The list keeps the order the recent store gives; completion would pick
  // entries the user did not type.
  setCompleter(nullptr);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(30);
  lineEdit()->installEventFilter(this);
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { typing_ = true; });
  connect(this, &QComboBox::editTextChanged, this, [this] {
    // Taken and cleared before the quiet_ test, so no typing mark is left over for a later change
    // made by code.
    const bool typed = typing_;
    typing_ = false;
    if (quiet_) return;
    if (typed) emit textTyped();
    emit boxEvent();
  });
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (!quiet_) emit entryChosen(itemText(index));
  });
}

void PathBox::setTextQuietly(const QString& text) {
  quiet_ = true;
  // The change handler runs inside this call, so quiet_ needs to be set just around it.
  setEditText(text);
  quiet_ = false;
}

void PathBox::showPopup() {
  QComboBox::showPopup();
  emit boxEvent();
}

void PathBox::hidePopup() {
  QComboBox::hidePopup();
  emit boxEvent();
}

bool PathBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    emit boxEvent();
  }
  // The filter merely watches; the base class decides whether the event goes on.
  return QComboBox::eventFilter(watched, event);
}

void PathBox::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  emit boxEvent();
}

void PathBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  emit boxEvent();
}

}  // namespace wizard
