#include "wizard/frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLayout>
#include <QPainter>
#include <QResizeEvent>

#include "wizard/completion_page.h"
#include "wizard/desktop.h"
#include "wizard/output_page.h"
#include "wizard/progress_page.h"
#include "wizard/source_page.h"
#include "wizard/welcome_page.h"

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
  Page* p = pages_[id];
  setWindowTitle(pageCaption(PageId(id)));
  p->enter();
  // The frame gives the focus to the page's first control that takes it; the
  // source and output pages count that as an event of their path box. It is
  // run directly as well, because a window without the input focus (another
  // window active, or no window system) gets no focus event.
  if (QWidget* first = p->nextInFocusChain(); first && p->isAncestorOf(first)) {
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
  // QWizard asks isComplete() for Next and Finish; tell it the state changed,
  // then set all three ourselves, since QWizard has its own idea about Back.
  if (Page* p = qobject_cast<Page*>(currentPage())) emit p->completeChanged();
  if (QAbstractButton* b = button(QWizard::BackButton)) b->setEnabled(buttons_ & kBackButton);
  if (QAbstractButton* b = button(QWizard::NextButton)) b->setEnabled(buttons_ & kNextButton);
  if (QAbstractButton* b = button(QWizard::FinishButton)) b->setEnabled(buttons_ & kFinishButton);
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

void Frame::reject() {
  if (Page* p = qobject_cast<Page*>(currentPage())) p->onCancel();
  QWizard::reject();
}

void Frame::showHelp() { desktop_.openFile(helpFilePath(), currentPage()); }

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
