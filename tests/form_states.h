#pragma once
// Checks of the main window's two control states.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/form1.h"

namespace kalvor::testing {

// Idle: port list, interval and Connect enabled, Disconnect disabled; the offset stays enabled.
inline void expect_idle(const TForm1& form) {
  EXPECT_TRUE(form.cboCommPort->isEnabled());
  EXPECT_TRUE(form.edtFrequency->isEnabled());
  EXPECT_TRUE(form.btnConnect->isEnabled());
  EXPECT_FALSE(form.btnDisconnect->isEnabled());
  EXPECT_TRUE(form.edtOffset->isEnabled());
}

// Connected: the reverse, the offset still enabled.
inline void expect_connected(const TForm1& form) {
  EXPECT_FALSE(form.cboCommPort->isEnabled());
  EXPECT_FALSE(form.edtFrequency->isEnabled());
  EXPECT_FALSE(form.btnConnect->isEnabled());
  EXPECT_TRUE(form.btnDisconnect->isEnabled());
  EXPECT_TRUE(form.edtOffset->isEnabled());
}

}  // namespace kalvor::testing
