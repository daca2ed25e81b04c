// What the wizard asks of the desktop: open a file with the handler for its
// type, and when there is none, let the user choose a program for it. Tests
// put a recorder in its place, so that no program is ever started by a test.
#pragma once

#include <QString>

class QWidget;

namespace wizard {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // True when a handler took the file.
  virtual bool openFile(const QString& path, QWidget* owner) = 0;
  // Lets the user pick a program and starts it with the file; nothing reported.
  virtual void openFileWith(const QString& path, QWidget* owner) = 0;
};

// The real desktop: the handler through Qt (xdg-open and friends), and a file
// dialog for a program as the chooser.
class SystemDesktop final : public Desktop {
 public:
  bool openFile(const QString& path, QWidget* owner) override;
  void openFileWith(const QString& path, QWidget* owner) override;
};

// Full path of "wizards.chm" in the folder of the running program.
QString helpFilePath();

}  // namespace wizard
