#include "wizard/wizard.h"

#include <QApplication>
#include <QIcon>

#include "job/conversion_job.h"
#include "wizard/desktop.h"
#include "wizard/frame.h"
#include "wizard/progress_page.h"
#include "wizard/worker_host.h"

// The pictures are compiled into this static library; without a reference the
// linker would drop their registration.
static void initWizardResources() { Q_INIT_RESOURCE(wizard_pictures); }

namespace wizard {

void loadResources() { initWizardResources(); }

}  // namespace wizard

int runWizard(ConversionJob& job, int argc, char** argv) {
  // QApplication keeps a reference to the count for its whole life.
  int appArgc = argc;
  QApplication app(appArgc, argv);
  QApplication::setApplicationName(QStringLiteral("varnholtwiz"));
  QApplication::setDesktopFileName(QStringLiteral("varnholtwiz"));
  wizard::loadResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/wizard/icon.png")));

  wizard::SystemDesktop desktop;
  wizard::WorkerHost worker;
  int result = 0;
  {
    wizard::Frame frame(job, desktop, worker);
    frame.setTitleFont(wizard::makeTitleFont());
    // Room for the preview's rows and the filter's lines under it.
    frame.resize(frame.sizeHint().expandedTo(QSize(800, 620)));
    frame.show();
    frame.exec();
    // The wizard has closed. A run still under way was asked to stop (Cancel)
    // and checks that before its next record; wait for it, so that its
    // database is closed normally before the program ends.
    worker.close();
    worker.join();
    // A run that failed ends the program with a failure code, like a headless
    // run; a cancelled or successful one does not.
    const auto* progress = frame.page<wizard::ProgressPage>(wizard::kProgressPage);
    if (progress->runStarted() && progress->outcome() == writer::RunOutcome::Failed) result = 1;
  }
  return result;
}
