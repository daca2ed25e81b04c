#include "wizard/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

namespace wizard {

namespace {
// xdg-mime answers at once; a desktop that hangs must not hang the wizard.
constexpr int kQueryTimeoutMs = 3000;
}  // namespace

bool SystemDesktop::openFile(const QString& path, QWidget* /*owner*/) {
  const QUrl url = path.startsWith(QStringLiteral("file:")) || path.startsWith(QStringLiteral("man:"))
                       ? QUrl(path)
                       : QUrl::fromLocalFile(path);
  return QDesktopServices::openUrl(url);
}

QString SystemDesktop::handlerFor(const QString& path) {
  // The type as the desktop's own database names it (by the extension: the
  // file may not exist yet when the question is asked).
  const QString type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
  if (type.isEmpty() || type == QStringLiteral("application/octet-stream")) return {};
  QProcess query;
  query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), type});
  if (!query.waitForFinished(kQueryTimeoutMs) || query.exitStatus() != QProcess::NormalExit ||
      query.exitCode() != 0)
    return {};
  return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

QString helpLocation(const QString& section) {
  // Installed: <prefix>/bin/varnholtwiz and <prefix>/share/doc/varnholtwiz;
  // in a build folder below the sources: the sources' README.
  const QDir program(QCoreApplication::applicationDirPath());
  for (const QString& candidate :
       {QStringLiteral("../share/doc/varnholtwiz/README.md"), QStringLiteral("../README.md"),
        QStringLiteral("../../README.md"), QStringLiteral("README.md")}) {
    const QFileInfo readme(program.filePath(candidate));
    if (readme.isFile()) {
      QUrl url = QUrl::fromLocalFile(readme.canonicalFilePath());
      url.setFragment(section);
      return url.toString();
    }
  }
  return QStringLiteral("man:varnholtwiz(1)");
}

}  // namespace wizard
