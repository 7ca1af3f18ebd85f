// The password prompt: "+" echo, the two modal results, the caption and the
// Caps Lock warning as the windowing system reports it.
#include "app/gui/add_password_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(AddPassWordFormTest, ShowsAPlusForEveryTypedCharacterAndReturnsTheTextOnOk) {
  TAddPassWordForm form(nullptr, [] { return std::optional<bool>(false); });
  form.SetPromptCaption(QStringLiteral(" Program access PASSWORD: /home/me/orv"));
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Enter Control Password"));
  EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("PromptCaption"))->text(),
            QStringLiteral(" Program access PASSWORD: /home/me/orv"));
  QTest::keyClicks(form.PasswordBox(), QStringLiteral("brun kmel 62"));
  EXPECT_EQ(form.PasswordBox()->displayText(), QString(12, QLatin1Char('+')));
  EXPECT_EQ(form.PasswordBox()->text(), QStringLiteral("brun kmel 62"));
  QTest::mouseClick(form.OkButton(), Qt::LeftButton);
  EXPECT_EQ(form.result(), TAddPassWordForm::kOkResult);
  EXPECT_EQ(form.PromptResult(), 100);
  EXPECT_EQ(form.EnteredPassword(), QStringLiteral("brun kmel 62"));

  // Shown again: the box starts empty; Return confirms like "Ok".
  form.show();
  EXPECT_TRUE(form.PasswordBox()->text().isEmpty());
  QTest::keyClicks(form.PasswordBox(), QStringLiteral("x"));
  QTest::keyClick(form.PasswordBox(), Qt::Key_Return);
  EXPECT_EQ(form.result(), 100);
  EXPECT_EQ(form.EnteredPassword(), QStringLiteral("x"));
}

// "Abort/Exit", Escape and the frame's close button all abort, and the
// password entered before stays the entered one.
TEST(AddPassWordFormTest, EveryWayOutWithoutOkIsAnAbort) {
  TAddPassWordForm form(nullptr, [] { return std::nullopt; });
  form.show();
  QTest::keyClicks(form.PasswordBox(), QStringLiteral("first"));
  QTest::mouseClick(form.OkButton(), Qt::LeftButton);
  ASSERT_EQ(form.EnteredPassword(), QStringLiteral("first"));
  const std::function<void()> ways[] = {
      [&] { QTest::mouseClick(form.AbortButton(), Qt::LeftButton); },
      [&] { QTest::keyClick(form.PasswordBox(), Qt::Key_Escape); },
      [&] { form.close(); },
  };
  for (const auto& way : ways) {
    form.show();
    QTest::keyClicks(form.PasswordBox(), QStringLiteral("typed"));
    way();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), TAddPassWordForm::kAbortResult);
    EXPECT_EQ(form.PromptResult(), 10);
    EXPECT_EQ(form.EnteredPassword(), QStringLiteral("first"));
  }
}

TEST(AddPassWordFormTest, CapsLockWarningOnlyWhenTheWindowingSystemSaysSo) {
  struct Case {
    std::optional<bool> caps;
    bool warned;
  } cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    TAddPassWordForm form(nullptr, [&] { return c.caps; });
    form.show();
    EXPECT_EQ(form.CapsLockWarning()->isVisible(), c.warned);
    EXPECT_EQ(form.CapsLockWarning()->text(), QStringLiteral("CAPS lock key is on!"));
    form.close();
  }
  // Switched off while the prompt is open: the next key in the box
  // hides the warning again.
  bool caps = true;
  TAddPassWordForm form(nullptr, [&] { return std::optional<bool>(caps); });
  form.show();
  EXPECT_TRUE(form.CapsLockWarning()->isVisible());
  caps = false;
  QTest::keyClick(form.PasswordBox(), Qt::Key_A);
  EXPECT_FALSE(form.CapsLockWarning()->isVisible());
}

}  // namespace
}  // namespace orv
