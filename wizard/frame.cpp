#include "wizard/frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QResizeEvent>

#include "wizard/completion_page.h"
#include "wizard/desktop.h"
#include "wizard/output_page.h"
#include "wizard/progress_page.h"
#include "wizard/source_page.h"
#include "wizard/welcome_page.h"
#include "wizard/worker_host.h"
#include "job/conversion_job.h"

namespace wizard {

namespace {

// Share of the watermark's width that its art band takes; the exterior
// pages' controls begin right of it.
constexpr double kWatermarkBandShare = 176.0 / 500.0;

// Size of the headline font, in points.
constexpr int kTitlePointSize = 12;

}  // namespace

// ---- Page ----------------------------------------------------------------------------------

Page::Page(Frame& frame, PageId id, bool exterior) : frame_(frame), id_(id), exterior_(exterior) {
  if (exterior_) setAutoFillBackground(false);
}

ConversionJob& Page::job() { return frame_.job(); }

void Page::enter() {
  if (!created_) {
    created_ = true;
    onCreate();
  }
  onActivate();
}

bool Page::isComplete() const { return (frame_.buttons() & (kNextButton | kFinishButton)) != 0; }

int Page::exteriorMargin() const {
  const QPixmap& mark = frame_.watermark();
  if (mark.isNull() || mark.height() == 0) return 0;
  // The picture is drawn at the page's height with its proportions kept.
  const double scale = double(height()) / mark.height();
  return int(mark.width() * kWatermarkBandShare * scale) + 12;
}

void Page::paintEvent(QPaintEvent* event) {
  if (exterior_ && !frame_.watermark().isNull()) {
    QPainter p(this);
    const QPixmap& mark = frame_.watermark();
    const double scale = double(height()) / mark.height();
    const QRectF target(0, 0, mark.width() * scale, height());
    // Right of the picture the page continues in the picture's paper colour.
    p.fillRect(rect(), mark.toImage().pixelColor(mark.width() - 1, mark.height() / 2));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, mark, QRectF(mark.rect()));
  }
  QWizardPage::paintEvent(event);
}

void Page::resizeEvent(QResizeEvent* event) {
  QWizardPage::resizeEvent(event);
  if (exterior_ && layout()) {
    QMargins m = layout()->contentsMargins();
    m.setLeft(exteriorMargin());
    layout()->setContentsMargins(m);
  }
}

// ---- Frame ---------------------------------------------------------------------------------

Frame::Frame(ConversionJob& job, Desktop& desktop, WorkerHost& worker, QWidget* parent)
    : QWizard(parent), job_(job), desktop_(desktop), worker_(worker) {
  setWizardStyle(QWizard::ModernStyle);
  // Back, Next (Finish on the last page) and Cancel; no Help button in the
  // frame: help is the "?" button of the pages.
  setOptions({});
  watermark_ = QPixmap(QStringLiteral(":/wizard/watermark.png"));
  header_ = QPixmap(QStringLiteral(":/wizard/header.png"));
  titleFont_ = makeTitleFont();

  pages_[kWelcomePage] = new WelcomePage(*this);
  pages_[kSourcePage] = new SourcePage(*this);
  pages_[kOutputPage] = new OutputPage(*this);
  pages_[kProgressPage] = new ProgressPage(*this);
  pages_[kCompletionPage] = new CompletionPage(*this);
  for (int id = 0; id < kPageCount; ++id) setPage(id, pages_[id]);
  setStartId(kWelcomePage);

  // Queued, so that the page's steps run after QWizard has finished switching
  // (its own button update and the focus it gives the page).
  connect(this, &QWizard::currentIdChanged, this, &Frame::onPageChanged, Qt::QueuedConnection);
  // Back from the last page skips the progress page (see goBack).
  if (QAbstractButton* b = button(QWizard::BackButton)) {
    disconnect(b, SIGNAL(clicked()), this, SLOT(back()));
    connect(b, &QAbstractButton::clicked, this, &Frame::goBack);
  }
  setWindowTitle(pageCaption(kWelcomePage));
  updateBanner();
}

Frame::~Frame() {
  // The pages call back into the frame (isComplete asks for the buttons); take
  // them out while the frame is still whole rather than leave it to QWizard's
  // destructor.
  for (int id = 0; id < kPageCount; ++id) {
    std::unique_ptr<Page> owned(pages_[id]);
    removePage(id);
    pages_[id] = nullptr;
  }
}

QString Frame::pageCaption(PageId id) {
  switch (id) {
    case kWelcomePage:
      return QStringLiteral("Fernwold Wizard");
    case kSourcePage:
      return QStringLiteral("Fernwold Wizard | Select DBF file");
    case kOutputPage:
      return QStringLiteral("Fernwold Wizard | Select the output file");
    case kProgressPage:
      return QStringLiteral("Fernwold Wizard | Conversion in progress");
    case kCompletionPage:
      return QStringLiteral("Fernwold Wizard | Conversion complete");
  }
  return {};
}

void Frame::onPageChanged(int id) {
  if (id < 0 || id >= kPageCount || currentId() != id) return;
  // A question asked on the page left is void: "Stop the conversion?" must
  // not stand over the page that says the conversion ended.
  if (question_) question_->reject();
  Page* p = pages_[id];
  setWindowTitle(pageCaption(PageId(id)));
  p->enter();
  enteredId_ = id;
  // The frame gives the focus to the page's first control that takes it; the
  // source and output pages count that as an event of their path box. It is
  // run directly as well, because a window without the input focus (another
  // window active, or no window system) gets no focus event.
  if (QWidget* field = p->firstField()) {
    field->setFocus(Qt::TabFocusReason);
  } else if (QWidget* first = p->nextInFocusChain(); first && p->isAncestorOf(first)) {
    first->setFocus(Qt::TabFocusReason);
  }
  p->onFocusGiven();
}

void Frame::requestButtons(unsigned mask) {
  QMetaObject::invokeMethod(
      this,
      [this, mask] {
        buttons_ = mask;
        applyButtons();
      },
      Qt::QueuedConnection);
}

void Frame::applyButtons() {
  QAbstractButton* back = button(QWizard::BackButton);
  QAbstractButton* next = button(QWizard::NextButton);
  QAbstractButton* finish = button(QWizard::FinishButton);
  // Nothing to do when the buttons show the mask already. This is what keeps
  // the wizard idle: QWizard answers completeChanged by hiding and showing
  // the page (its guard against flicker), which moves the focus out of and
  // back into the page's path box, whose focus events ask for the buttons
  // again.
  if (back && next && finish && back->isEnabled() == bool(buttons_ & kBackButton) &&
      next->isEnabled() == bool(buttons_ & kNextButton) &&
      finish->isEnabled() == bool(buttons_ & kFinishButton))
    return;
  // QWizard asks isComplete() for Next and Finish; tell it the state changed,
  // then set all three ourselves, since QWizard has its own idea about Back.
  if (Page* p = qobject_cast<Page*>(currentPage())) emit p->completeChanged();
  if (back) back->setEnabled(buttons_ & kBackButton);
  if (next) next->setEnabled(buttons_ & kNextButton);
  if (finish) finish->setEnabled(buttons_ & kFinishButton);
}

void Frame::queueNext() { QMetaObject::invokeMethod(this, &QWizard::next, Qt::QueuedConnection); }

void Frame::queueFinish() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (currentId() == kCompletionPage) accept();
      },
      Qt::QueuedConnection);
}

void Frame::accept() {
  if (Page* p = qobject_cast<Page*>(currentPage()); p && currentId() == kCompletionPage) {
    p->onFinish();
  }
  QWizard::accept();
}

bool Frame::ask(const QString& title, const QString& text, const QString& yes, const QString& no) {
  if (answerQuestions_) return answerQuestions_(text);
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
  QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
  QPushButton* noButton = box.addButton(no, QMessageBox::RejectRole);
  box.setDefaultButton(noButton);
  box.setEscapeButton(noButton);
  question_ = &box;
  box.exec();
  question_ = nullptr;
  return box.clickedButton() == yesButton;
}

void Frame::reject() {
  const int id = currentId();
  if (id == kProgressPage && worker_.started() && !worker_.finished()) {
    // The run stops at its next record and then moves the wizard on to the
    // last page, which says what was kept; nothing closes under it.
    if (job_.cancelRequested.load() != 0) return;
    if (!ask(QStringLiteral("Stop the conversion?"),
             QStringLiteral("Stop the conversion now?\n\nA new table or a table being appended to keeps the "
                            "records converted so far. A table that the conversion is replacing is put "
                            "back as it was before."),
             QStringLiteral("&Stop"), QStringLiteral("&Continue")))
      return;
    // The run may have ended while the question was open.
    if (currentId() != kProgressPage || worker_.finished()) return;
    if (Page* p = qobject_cast<Page*>(currentPage())) p->onCancel();
    return;
  }
  if ((id == kSourcePage || id == kOutputPage) && job_.batch == 0 &&
      !ask(QStringLiteral("Leave the wizard?"),
           QStringLiteral("Leave the wizard? The table and the options chosen so far are not kept."),
           QStringLiteral("&Leave"), QStringLiteral("&Stay")))
    return;
  if (Page* p = qobject_cast<Page*>(currentPage())) p->onCancel();
  QWizard::reject();
}

void Frame::goBack() {
  // The last page's Back leads to the output page, past the progress page,
  // which would start the run again at once.
  if (currentId() == kCompletionPage) {
    while (currentId() != kOutputPage && !visitedIds().isEmpty() && currentId() != kWelcomePage) back();
    return;
  }
  back();
}

void Frame::showHelp(const QString& section) { desktop_.openFile(helpLocation(section), currentPage()); }

void Frame::resizeEvent(QResizeEvent* event) {
  QWizard::resizeEvent(event);
  updateBanner();
}

void Frame::updateBanner() {
  if (header_.isNull()) return;
  // The header picture keeps its art at the right end: it is drawn right-aligned
  // across the whole band and the band left of it repeats its first column.
  const int w = qMax(width(), header_.width());
  const qreal dpr = devicePixelRatioF();
  QPixmap band(QSize(w, header_.height()) * dpr);
  band.setDevicePixelRatio(dpr);
  QPainter p(&band);
  p.drawPixmap(QRect(0, 0, w - header_.width(), header_.height()), header_,
               QRect(0, 0, 1, header_.height()));
  p.drawPixmap(w - header_.width(), 0, header_);
  p.end();
  setPixmap(QWizard::BannerPixmap, band);
}

QFont makeTitleFont() {
  QFont font = QApplication::font("QMessageBox");
  if (QFontDatabase::hasFamily(QStringLiteral("Verdana"))) font.setFamily(QStringLiteral("Verdana"));
  font.setWeight(QFont::Bold);
  font.setPointSize(kTitlePointSize);
  return font;
}

}  // namespace wizard
