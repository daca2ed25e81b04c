#include "wizard/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QUrl>

namespace wizard {

bool SystemDesktop::openFile(const QString& path, QWidget* /*owner*/) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SystemDesktop::openFileWith(const QString& path, QWidget* owner) {
  const QString program =
      QFileDialog::getOpenFileName(owner, QStringLiteral("Open with"), QStringLiteral("/usr/bin"));
  if (program.isEmpty()) return;
  QProcess::startDetached(program, {path});
}

QString helpFilePath() {
  // The running executable's own folder, whatever the folder it was started from.
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("wizards.chm"));
}

}  // namespace wizard
