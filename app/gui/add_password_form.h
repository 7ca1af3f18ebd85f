// TAddPassWordForm: the modal password prompt ("Enter Control Password").
// It shows the caller's prompt caption, echoes "+" for every typed
// character and warns "CAPS lock key is on!" exactly when the windowing
// system reports Caps Lock on (tested when the prompt is shown and whenever
// the password box gains focus or takes a key).
//
// exec() returns kOkResult (100) after "Ok" or Return, kAbortResult (10)
// after "Abort/Exit", Escape or the frame's close button: leaving the
// prompt without confirming a password is an abort.
#pragma once

#include <QDialog>
#include <QString>

#include "app/gui/caps_lock.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {

class TAddPassWordForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kOkResult = 100;
  static constexpr int kAbortResult = 10;

  explicit TAddPassWordForm(QWidget* parent = nullptr,
                            OrvCapsLockProbe caps_lock = CapsLockFromWindowingSystem);

  void SetPromptCaption(const QString& caption);
  // The text typed before the last "Ok"; an abort leaves it as it was (the
  // box itself is emptied each time the prompt is shown).
  QString EnteredPassword() const;
  // Result of the last exec(): kOkResult or kAbortResult.
  int PromptResult() const { return prompt_result_; }

  QLineEdit* PasswordBox() const { return password_; }
  QLabel* CapsLockWarning() const { return caps_warning_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* AbortButton() const { return abort_; }

  void done(int result) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TestCapsLock();

  OrvCapsLockProbe caps_lock_;
  QLabel* caps_warning_ = nullptr;
  QLineEdit* caption_box_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* abort_ = nullptr;
  QString entered_;
  int prompt_result_ = kAbortResult;
};

}  // namespace orv
