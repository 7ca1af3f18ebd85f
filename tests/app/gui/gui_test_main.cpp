// Main of the window's tests: Qt on the offscreen platform (no display
// needed), US system formats, one QApplication for every test.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/table/values/system_formats.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  rzv::RzvSystemFormats::ResetToUsDefaults();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
