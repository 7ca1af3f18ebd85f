/*
 * Builds the About dialog: the program name in bold, six points larger than the default font,
 * above two fixed text lines, and a single Ok button.
 */
#include "app/gui/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace orv {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  auto* name = new QLabel(QStringLiteral("Orvanel"), this);
  QFont big = name->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 6);
  name->setFont(big);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // Ok's accepted signal closes the dialog with QDialog::Accepted.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name);
  layout->addWidget(new QLabel(QStringLiteral("Version 1.2 February 2008"), this));
  layout->addWidget(new QLabel(QStringLiteral("Time and tasking management software"), this));
  layout->addWidget(buttons);
}

}  // namespace orv
