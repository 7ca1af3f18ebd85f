// TAboutBox: Help, "About": the program's name, version and purpose.
#pragma once

#include <QDialog>

namespace orv {

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

}  // namespace orv
