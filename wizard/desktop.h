// What the wizard asks of the desktop: open a file with the handler for its
// type, and whether there is one. Tests
// put a recorder in its place, so that no program is ever started by a test.
// No chooser is ever offered: a file without a registered program is not opened.
#pragma once

#include <QString>

class QWidget;

namespace wizard {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // True when a handler took the file. `path` is a local path or a URL
  // ("file:", "man:").
  virtual bool openFile(const QString& path, QWidget* owner) = 0;
  // The name of the program registered for the file's type, empty when there
  // is none (then opening it would make the desktop offer a chooser).
  virtual QString handlerFor(const QString& path) = 0;
};

// The real desktop: the handler through Qt (xdg-open and friends), asked for
// with xdg-mime.
class SystemDesktop final : public Desktop {
 public:
  bool openFile(const QString& path, QWidget* owner) override;
  QString handlerFor(const QString& path) override;
};

// Where the help for `section` (an anchor of the README's wizard part) is: the
// README installed with the program or beside its build, at that section,
// as a file URL; without one, the program's manual page.
QString helpLocation(const QString& section);

}  // namespace wizard
