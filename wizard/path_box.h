// An editable combo box that reports every event of its own: text changes,
// choices in its list, the list opening and closing, and the focus coming and
// going. The source and output pages react to each of them the same way.
#pragma once

#include <QComboBox>

namespace wizard {

class PathBox final : public QComboBox {
  Q_OBJECT
 public:
  explicit PathBox(QWidget* parent = nullptr);

  // Puts `text` into the edit field without any event.
  void setTextQuietly(const QString& text);
  QString text() const { return currentText(); }

  void showPopup() override;
  void hidePopup() override;

 signals:
  // Any event but a choice in the list.
  void boxEvent();
  // The user changed the text by typing (sent before the boxEvent of the same change).
  void textTyped();
  // A choice in the list, with the chosen entry's text.
  void entryChosen(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool quiet_ = false;
  bool typing_ = false;
};

}  // namespace wizard
