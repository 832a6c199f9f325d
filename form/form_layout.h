#pragma once
// TForm1's form as both windows build it: the client area and the window's place on the
// screen, each control's place and first text, the fonts' sizes and the time display's colours.
// Places are px at 96 dpi in the client area (Panel1 lies at its origin, so a control inside
// it has the same place in either); each window scales them to its DPI.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "adjust/status_texts.h"

namespace kalvor::form_layout {

inline constexpr int kClientWidth = 402;   // px at 96 dpi
inline constexpr int kClientHeight = 173;  // px at 96 dpi
inline constexpr int kFormLeft = 200;      // the window's place on the screen, px
inline constexpr int kFormTop = 111;
inline constexpr int kWindowFontPixels = 12;   // the labels, fields and buttons, px at 96 dpi
inline constexpr int kDisplayFontPixels = 43;  // the time display, px at 96 dpi
inline constexpr const char* kFormFace = "ＭＳ Ｐゴシック";    // the form's typeface (UTF-8)
inline constexpr std::uint32_t kDisplayText = 0x00FF00;        // lime, 0xRRGGBB
inline constexpr std::uint32_t kDisplayBackground = 0x000000;  // black

// The controls, in the order of the form description.
enum class Control {
  stbMain,
  Panel1,
  lblCommPort,
  lblFrequency,
  lblDateTime,
  cboCommPort,
  btnConnect,
  edtFrequency,
  btnDisconnect,
  lblGPSTime,
  Label1,
  edtOffset,
};

struct ControlForm {
  Control control;
  const char* name;              // the control's name in the form
  int left, top, width, height;  // px at 96 dpi, in the client area
  const char* text;              // its first caption or field text; "&" marks the access key
  bool label;  // a one-line label: its bottom where the form has it, as high as a line
};

inline constexpr ControlForm kControls[] = {
    {Control::stbMain, "stbMain", 0, 154, 402, 19, "", false},
    {Control::Panel1, "Panel1", 0, 0, 402, 154, "", false},
    {Control::lblCommPort, "lblCommPort", 8, 16, 57, 12, "Comm Port", true},
    {Control::lblFrequency, "lblFrequency", 160, 16, 103, 12, "Frequency Milli Sec.", true},
    {Control::lblDateTime, "lblDateTime", 8, 100, 383, 43, texts::kInitialDateTime, false},
    {Control::cboCommPort, "cboCommPort", 72, 8, 73, 20, "", false},
    {Control::btnConnect, "btnConnect", 8, 56, 105, 25, "&Connect", false},
    {Control::edtFrequency, "edtFrequency", 272, 8, 57, 20, "1000", false},
    {Control::btnDisconnect, "btnDisconnect", 120, 56, 105, 25, "&Disconnect", false},
    {Control::lblGPSTime, "lblGPSTime", 8, 88, 53, 12, "GPS Time:", true},
    {Control::Label1, "Label1", 8, 40, 82, 12, "Offset Milli Sec.", true},
    {Control::edtOffset, "edtOffset", 96, 32, 57, 20, "0", false},
};

// Beside the form's own controls, in Panel1's empty space right of Disconnect: the button that
// opens the history window (form/history.h). Not one of the form's controls: those keep
// their places, order and tab order; it comes last in the tab order.
struct ExtraControl {
  const char* name;
  int left, top, width, height;  // px at 96 dpi, in the client area
  const char* text;              // "&" marks the access key
};
inline constexpr ExtraControl kHistoryButton{"btnHistory", 232, 56, 105, 25, "&History"};

// The form of one control.
constexpr const ControlForm& form_of(Control control) {
  return kControls[static_cast<int>(control)];
}

constexpr bool in_control_order() {
  for (int i = 0; i < static_cast<int>(std::size(kControls)); ++i) {
    if (static_cast<int>(kControls[i].control) != i) return false;
  }
  return true;
}
static_assert(in_control_order(), "kControls lists the controls in the order of Control");

// Every caption the time display can show, for fitting a stand-in face to its width: its
// first text and a date and time made of each digit.
inline std::vector<std::string> time_display_captions() {
  std::vector<std::string> captions{texts::kInitialDateTime};
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string text = "0000/00/00 00:00:00";
    for (char& c : text) {
      if (c == '0') c = digit;
    }
    captions.push_back(text);
  }
  return captions;
}

}  // namespace kalvor::form_layout
