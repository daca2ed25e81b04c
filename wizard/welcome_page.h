// First page: the greeting, with the watermark and no header band.
#pragma once

#include "wizard/frame.h"

class QLabel;

namespace wizard {

class WelcomePage final : public Page {
  Q_OBJECT
 public:
  explicit WelcomePage(Frame& frame);

  QLabel* headline() const { return headline_; }

 protected:
  void onCreate() override;
  void onActivate() override;

 private:
  QLabel* headline_;
  QLabel* intro_;
  QLabel* versionLabel_;
};

}  // namespace wizard
