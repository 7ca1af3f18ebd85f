/*
 * Implements the modal password prompt. The constructor builds the widgets and installs the dialog
 * as event filter on the password box. showEvent empties the box, focuses it and tests Caps Lock,
 * and the filter tests again on focus-in and key release. Every way out goes through done(), which
 * turns any result other than kOkResult into kAbortResult and copies the typed text only on Ok, so
 * EnteredPassword keeps the last confirmed value.
 */
#include "app/gui/add_password_form.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orv {

TAddPassWordForm::TAddPassWordForm(QWidget* parent, OrvCapsLockProbe caps_lock)
    : QDialog(parent), caps_lock_(std::move(caps_lock)) {
  setObjectName(QStringLiteral("AddPassWordForm"));
  setWindowTitle(QStringLiteral("Enter Control Password"));
  setModal(true);

  auto* heading = new QLabel(QStringLiteral("Password Check"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  heading->setFont(bold);
  auto* program = new QLabel(QStringLiteral("ORV (Orvanel)"), this);
  auto* hint = new QLabel(QStringLiteral("Enter your password below"), this);

  caps_warning_ = new QLabel(QStringLiteral("CAPS lock key is on!"), this);
  caps_warning_->setObjectName(QStringLiteral("CapsLockWarning"));
  caps_warning_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
  caps_warning_->setVisible(false);

  caption_box_ = new QLineEdit(this);
  caption_box_->setObjectName(QStringLiteral("PromptCaption"));
  caption_box_->setReadOnly(true);
  // The caption is for display only: it is read-only and never takes focus, so Tab moves only
  // between the password box and the buttons.
  caption_box_->setFocusPolicy(Qt::NoFocus);
  caption_box_->setMinimumWidth(460);

  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("PasswordBox"));
  password_->setEchoMode(QLineEdit::Password);
  // "+" for every typed character (43 is '+').
  password_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 43; }"));
  password_->installEventFilter(this);

  ok_ = new QPushButton(QStringLiteral("Ok"), this);
  // As the default button, Ok is pressed by Return in the password box; Abort is kept from
  // becoming the default when it has focus, so Return does not abort.
  ok_->setDefault(true);
  abort_ = new QPushButton(QStringLiteral("Abort/Exit"), this);
  abort_->setAutoDefault(false);
  connect(ok_, &QPushButton::clicked, this, [this] { done(kOkResult); });
  connect(abort_, &QPushButton::clicked, this, [this] { done(kAbortResult); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(abort_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(program);
  layout->addWidget(caption_box_);
  layout->addWidget(hint);
  layout->addWidget(password_);
  layout->addWidget(caps_warning_);
  layout->addLayout(buttons);
  // Leaving the password box goes to "Ok".
  setTabOrder(password_, ok_);
  setTabOrder(ok_, abort_);
}

void TAddPassWordForm::SetPromptCaption(const QString& caption) {
  caption_box_->setText(caption);
}

QString TAddPassWordForm::EnteredPassword() const {
  return entered_;
}

void TAddPassWordForm::TestCapsLock() {
  // With no probe, or when the probe cannot tell, the warning stays hidden rather than guessed.
  const std::optional<bool> on = caps_lock_ ? caps_lock_() : std::nullopt;
  caps_warning_->setVisible(on.value_or(false));
}

void TAddPassWordForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  TestCapsLock();
  password_->clear();
  password_->setFocus(Qt::OtherFocusReason);
}

bool TAddPassWordForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == password_ &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::KeyRelease)) {
    TestCapsLock();
  }
  return QDialog::eventFilter(watched, event);
}

void TAddPassWordForm::done(int result) {
  // Any code other than kOkResult, such as 0 or 1 passed by a caller, is stored and returned as
  // kAbortResult, so exec() yields only 100 or 10.
  prompt_result_ = result == kOkResult ? kOkResult : kAbortResult;
  if (prompt_result_ == kOkResult) entered_ = password_->text();
  QDialog::done(prompt_result_);
}

// Escape and the frame's close button reach reject(); sending it through done() gives them the
// same abort code.
void TAddPassWordForm::reject() {
  done(kAbortResult);
}

}  // namespace orv
