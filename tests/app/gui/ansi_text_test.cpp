// windows-1252 text at the widgets' edge.
#include "app/gui/ansi_text.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(AnsiTextTest, EveryByteRoundTripsAndTheHighCodesAreWindows1252) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const QString text = FromAnsi(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(ToAnsi(text), all);
  EXPECT_EQ(text[0x80], QChar(0x20AC));  // euro sign
  EXPECT_EQ(text[0x93], QChar(0x201C));  // left double quotation mark
  EXPECT_EQ(text[0xE9], QChar(0x00E9));  // é as in Latin-1
  // What windows-1252 cannot hold becomes '?'.
  EXPECT_EQ(ToAnsi(QStringLiteral("Caf\u00E9 \u20AC5 \u4E2D")),
            "Caf\xE9 \x80"
            "5 ?");
}

}  // namespace
}  // namespace orv
