/*
 * Builds the greeting page in two steps: the constructor lays out the widgets, leaving the
 * introduction and version label empty, and onCreate fills them in and sets the headline's font.
 */
#include "wizard/welcome_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "job/conversion_job.h"
#include "job/status.h"

namespace wizard {

namespace {
constexpr const char* kVersionLabel = "2.51 (2007)";
}

WelcomePage::WelcomePage(Frame& frame) : Page(frame, kWelcomePage, true) {
  auto* layout = new QVBoxLayout(this);
  headline_ = new QLabel(QStringLiteral("Welcome to Fernwold Wizard"), this);
  headline_->setWordWrap(true);
  intro_ = new QLabel(this);
  intro_->setWordWrap(true);
  layout->addWidget(headline_);
  layout->addSpacing(12);
  layout->addWidget(intro_);
  // Takes up the spare height, so the row below stays at the bottom edge.
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  versionLabel_ = new QLabel(this);
  auto* help = new QPushButton(QStringLiteral("?"), this);
  help->setFixedWidth(help->sizeHint().height());
  // Inside the lambda a bare `frame` would name the constructor's parameter, which is not
  // captured; `this->` reaches the accessor.
  connect(help, &QPushButton::clicked, this, [this] { this->frame().showHelp(QStringLiteral("welcome-page")); });
  bottom->addWidget(versionLabel_);
  bottom->addStretch(1);
  bottom->addWidget(help);
  layout->addLayout(bottom);
}

void WelcomePage::onCreate() {
  // runWizard sets the title font after constructing the Frame, so a page constructor could run
  // too early to read it.
  headline_->setFont(frame().titleFont());
  headline_->repaint();
  intro_->setText(QStringLiteral(
      "This program helps you convert your dBase or FoxPro (.dbf) files to Access (.mdb, "
      ".accdb)\n\nIt is easy. Just follow the program instructions."));
  versionLabel_->setText(QString::fromLatin1(kVersionLabel));
  writeResult("Welcome dialog", job());
  if (job().batch) frame().queueNext();
}

void WelcomePage::onActivate() { frame().requestButtons(kNextButton); }

}  // namespace wizard
