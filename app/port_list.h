#pragma once
// The port list: a drop-down list that says when it is about to open, so the
// window can describe each port's device as the machine has it at that moment
// (USB receivers come and go) without asking the system at start-up.
#include <QComboBox>

namespace kalvor {

class PortList : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    emit about_to_open();
    QComboBox::showPopup();
  }

 signals:
  void about_to_open();  // before the list of items is shown
};

}  // namespace kalvor
