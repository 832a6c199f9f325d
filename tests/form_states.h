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

// The window's tests use fixed dates (2025) on a machine whose clock is elsewhere: no step limit
// holds their settings back, as MAXSTEP=0 in the settings would do.
inline void no_step_limit(TForm1& form) {
  GateRules rules = form.logic().gate().rules();
  rules.max_step = std::chrono::seconds{0};
  form.logic().gate().set_rules(rules);
}

}  // namespace kalvor::testing
