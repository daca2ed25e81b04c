// The wizard's frame: five pages in a fixed order over one ConversionJob, the
// navigation buttons each page asks for, and the queued presses that let pages
// (and the conversion's worker) move the wizard on by themselves.
#pragma once

#include <QPixmap>
#include <QMessageBox>
#include <QPointer>
#include <QWizard>
#include <QWizardPage>

#include <array>
#include <functional>
#include <memory>

struct ConversionJob;

namespace wizard {

class Desktop;
class WorkerHost;

// Page ids double as positions: the wizard shows them in this order.
enum PageId : int { kWelcomePage = 0, kSourcePage, kOutputPage, kProgressPage, kCompletionPage };
inline constexpr int kPageCount = 5;

// Navigation buttons a page may enable; Cancel is always enabled.
enum NavButton : unsigned { kBackButton = 1u, kNextButton = 2u, kFinishButton = 4u };

class Frame;

// Base of the five pages. A page is "created" the first time it is shown and
// "activated" on every visit, Back included; QWizard's own initializePage and
// cleanupPage are not used, so going back never resets what a page holds.
class Page : public QWizardPage {
  Q_OBJECT
 public:
  Page(Frame& frame, PageId id, bool exterior);

  PageId pageId() const { return id_; }
  bool created() const { return created_; }

  // Runs the creation steps once, then the activation steps.
  void enter();

  // Next pressed (by the user, a queued press or the worker): true moves on,
  // false keeps the wizard on this page.
  virtual bool onNext() { return true; }
  // The control that gets the focus when the page is shown; null: the first
  // control of the page's focus chain.
  virtual QWidget* firstField() { return nullptr; }
  // Cancel pressed while this page is shown, before the wizard closes.
  virtual void onCancel() {}
  // Finish pressed on this page, before the wizard closes.
  virtual void onFinish() {}

  bool validatePage() final { return onNext(); }
  void initializePage() final {}
  void cleanupPage() final {}
  bool isComplete() const final;

 protected:
  virtual void onCreate() {}
  virtual void onActivate() {}
  // Called after the frame has shown the page and given the focus to its first
  // control; the source and output pages treat it as an event of that control.
  virtual void onFocusGiven() {}

  Frame& frame() { return frame_; }
  ConversionJob& job();
  // Left edge of an exterior page's controls: the watermark's band lies left of it.
  int exteriorMargin() const;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class Frame;
  Frame& frame_;
  PageId id_;
  bool exterior_;
  bool created_ = false;
};

class Frame : public QWizard {
  Q_OBJECT
 public:
  // `desktop` opens files and help; `worker` runs the conversion thread. Both
  // must outlive the frame.
  Frame(ConversionJob& job, Desktop& desktop, WorkerHost& worker, QWidget* parent = nullptr);
  ~Frame() override;

  ConversionJob& job() { return job_; }
  Desktop& desktop() { return desktop_; }
  WorkerHost& worker() { return worker_; }
  Page* pageAt(PageId id) const { return pages_[id]; }
  template <typename P>
  P* page(PageId id) const {
    return static_cast<P*>(pages_[id]);
  }

  // Requests from pages, all queued: they take effect after the event being
  // handled now, and after the focus changes the frame makes when it shows a page.
  void requestButtons(unsigned mask);
  void queueNext();
  void queueFinish();

  unsigned buttons() const { return buttons_; }
  const QPixmap& watermark() const { return watermark_; }

  // The bold headline font of the first and last pages.
  void setTitleFont(const QFont& font) { titleFont_ = font; }
  const QFont& titleFont() const { return titleFont_; }

  // Opens the help for `section` (a heading of the README's wizard part) with
  // the desktop's handler.
  void showHelp(const QString& section);

  // Asks a yes/no question; "no" is the default and Escape. Tests answer in
  // place of the user with setQuestionAnswerer.
  bool ask(const QString& title, const QString& text, const QString& yes, const QString& no);
  void setQuestionAnswerer(std::function<bool(const QString& text)> answerer) {
    answerQuestions_ = std::move(answerer);
  }

  // Back, as the Back button does it.
  void goBack();

  static QString pageCaption(PageId id);

  // The page whose activation has run. QWizard's currentId() changes first and
  // the page is entered by a queued call after it, so until then the page
  // still shows what it showed when it was made.
  int enteredId() const { return enteredId_; }

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyButtons();
  void onPageChanged(int id);
  void updateBanner();

  ConversionJob& job_;
  Desktop& desktop_;
  WorkerHost& worker_;
  std::array<Page*, kPageCount> pages_{};
  unsigned buttons_ = 0;
  int enteredId_ = -1;
  QPixmap watermark_;
  QPixmap header_;
  QFont titleFont_;
  std::function<bool(const QString&)> answerQuestions_;
  // The question on the screen, if any: it belongs to the page it was asked
  // on, and a page change (the run ending under it) answers it "no".
  QPointer<QMessageBox> question_;
};

// Makes the headline font: the application font made bold, "Verdana Bold" when
// installed, 12 points.
QFont makeTitleFont();

}  // namespace wizard
