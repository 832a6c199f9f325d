#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "adjust/status_texts.h"
#include "app/adjust_timer.h"
#include "app/error_box.h"
#include "app/history_window.h"
#include "app/key_filter.h"
#include "app/port_list.h"
#include "app/port_tooltip.h"
#include "app/search_channel.h"
#include "app/tray_icon.h"
#include "form/form_layout.h"

// The icon lives in this library's resources; a static library needs them registered by hand.
static void register_window_resources() { Q_INIT_RESOURCE(kalvor); }

namespace kalvor {
namespace {

using form_layout::Control;
using form_layout::form_of;

// A control's place in the form (px at 96 dpi; the scale factor does the rest).
QRect place_of(Control control) {
  const form_layout::ControlForm& form = form_of(control);
  return {form.left, form.top, form.width, form.height};
}

QString text_of(Control control) { return QString::fromUtf8(form_of(control).text); }

QColor colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The window's typeface first, then IPAPGothic (Debian's fonts-ipafont-gothic), the nearest
// free face, then any other Japanese sans-serif face that is installed.
QStringList window_font_families() {
  QStringList families{QString::fromUtf8(form_layout::kFormFace), QStringLiteral("IPAPGothic")};
  for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
    static const QStringList serif_marks{QStringLiteral("Mincho"), QStringLiteral("明朝"),
                                         QStringLiteral("Serif")};
    const bool serif =
        std::any_of(serif_marks.begin(), serif_marks.end(), [&](const QString& mark) {
          return family.contains(mark, Qt::CaseInsensitive) &&
                 !family.contains(QStringLiteral("Sans"));
        });
    if (!serif && !families.contains(family)) families << family;
  }
  return families;
}

QFont window_font(int pixels) {
  QFont font;
  font.setFamilies(window_font_families());
  font.setPixelSize(pixels);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// A text and the width (px) that the form gives it.
struct Caption {
  QString text;
  int width;
};

// The form's sizes are those of its texts in "ＭＳ Ｐゴシック". A face that stands in for it
// may set Latin text wider (IPAPGothic does, by about a tenth); such a face is narrowed, never
// widened, until every caption fits its width again. The face itself is left as it renders.
QFont fitted(QFont font, const std::vector<Caption>& captions) {
  double ratio = 1.0;
  const QFontMetrics plain(font);
  for (const Caption& caption : captions) {
    ratio = std::min(ratio, double(caption.width) / plain.horizontalAdvance(caption.text));
  }
  for (int stretch = std::min(100, static_cast<int>(ratio * 100)); stretch >= 50; --stretch) {
    font.setStretch(stretch);
    const QFontMetrics metrics(font);
    const bool fits = std::all_of(captions.begin(), captions.end(), [&](const Caption& caption) {
      return metrics.horizontalAdvance(caption.text) <= caption.width;
    });
    if (fits) break;
  }
  return font;
}

// Every caption the time display can show, each at the display's width.
std::vector<Caption> time_display_captions(int width) {
  std::vector<Caption> captions;
  for (const std::string& text : form_layout::time_display_captions()) {
    captions.push_back({QString::fromStdString(text), width});
  }
  return captions;
}

// A font that names every property, so the control keeps it instead of the window's font.
QFont explicit_copy(const QFont& source) {
  QFont font;
  font.setFamilies(QStringList{source.family()});
  if (source.pixelSize() > 0) {
    font.setPixelSize(source.pixelSize());
  } else {
    font.setPointSizeF(source.pointSizeF());
  }
  return font;
}

QLabel* make_label(QWidget* parent, Control control) {
  auto* label = new QLabel(text_of(control), parent);
  label->setObjectName(QString::fromUtf8(form_of(control).name));
  label->setGeometry(place_of(control));
  // A stand-in face may need a pixel more than the form's 12 for a line; aligned to the bottom,
  // the label loses the empty top row rather than the descenders of "q" and "y".
  label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  return label;
}

QLineEdit* make_edit(QWidget* parent, Control control) {
  auto* edit = new QLineEdit(text_of(control), parent);
  edit->setObjectName(QString::fromUtf8(form_of(control).name));
  edit->setGeometry(place_of(control));
  // Input methods would bypass the key filter: these fields take digits typed one by one.
  edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  return edit;
}

QPushButton* make_button(QWidget* parent, Control control) {
  auto* button = new QPushButton(text_of(control), parent);
  button->setObjectName(QString::fromUtf8(form_of(control).name));
  button->setGeometry(place_of(control));
  button->setAutoDefault(false);
  return button;
}

// A status text as shown: receiver bytes one character each (Latin-1), but a refused setting's
// reason in the system's own words, which come in the locale's encoding (UTF-8).
QString status_text(const std::string& text) {
  if (text.starts_with(texts::kClockNotSet)) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm1::TForm1(TimeSink& sink, std::filesystem::path settings_file, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      link_(this),
      bound_timer_(this),
      logic_(*this, link_, bound_timer_, sink, std::move(settings_file)) {
  link_.deliver_to(&logic_.controller());
  bound_timer_.deliver_to(&logic_.controller());
  observers_.set_own(this);
  logic_.set_observer(&observers_);
  logic_.history().set_listener([this] { emit history_changed(); });
  create_controls();
  set_tab_order();
  connect_handlers();
  place_on_screen();
  run_handler(this, [this] { FormCreate(); });
}

TForm1::~TForm1() {
  logic_.controller().abort();
  logic_.set_observer(nullptr);
  logic_.history().set_listener({});
}

void TForm1::create_controls() {
  register_window_resources();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  setWindowIcon(QIcon(QStringLiteral(":/kalvor/kalvor.svg")));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setFixedSize(form_layout::kClientWidth, form_layout::kClientHeight);

  stbMain = new QStatusBar(this);
  stbMain->setObjectName(QString::fromUtf8(form_of(Control::stbMain).name));
  stbMain->setGeometry(place_of(Control::stbMain));
  stbMain->setSizeGripEnabled(false);
  stbMain->setFont(explicit_copy(QApplication::font("QStatusBar")));
  // It paints its own background: a new status text (each cycle) repaints the bar alone, not
  // the window beneath it first.
  stbMain->setAutoFillBackground(true);
  // The text where the bar would draw its message (6 px in, 12 px short of the right edge),
  // drawn as the bar draws it, but repainted only where a new text differs: the ZDA sentence
  // of each cycle differs in its seconds and its checksum.
  status_strip_ = new TextStrip(stbMain);
  status_strip_->setObjectName(QStringLiteral("stbMainText"));
  status_strip_->setGeometry(6, 0, stbMain->width() - 18, stbMain->height());
  status_strip_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  // A text too long for the bar ends in "…"; the bar's tooltip then holds it whole.
  status_strip_->setElided(true);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QString::fromUtf8(form_of(Control::Panel1).name));
  Panel1->setGeometry(place_of(Control::Panel1));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);

  lblCommPort = make_label(Panel1, Control::lblCommPort);
  cboCommPort = new PortList(Panel1);
  cboCommPort->setObjectName(QString::fromUtf8(form_of(Control::cboCommPort).name));
  cboCommPort->setGeometry(place_of(Control::cboCommPort));
  cboCommPort->setEditable(false);
  lblFrequency = make_label(Panel1, Control::lblFrequency);
  edtFrequency = make_edit(Panel1, Control::edtFrequency);
  Label1 = make_label(Panel1, Control::Label1);
  edtOffset = make_edit(Panel1, Control::edtOffset);
  btnConnect = make_button(Panel1, Control::btnConnect);
  btnDisconnect = make_button(Panel1, Control::btnDisconnect);
  {
    const form_layout::ExtraControl& place = form_layout::kHistoryButton;
    btnHistory = new QPushButton(QString::fromUtf8(place.text), Panel1);
    btnHistory->setObjectName(QString::fromUtf8(place.name));
    btnHistory->setGeometry(place.left, place.top, place.width, place.height);
    btnHistory->setAutoDefault(false);
  }
  lblGPSTime = make_label(Panel1, Control::lblGPSTime);
  // Each cycle's caption differs from the one before in its last digits: only those are
  // repainted. A text strip asks for no layout pass either (a label of free size posts a
  // layout request to the panel on every caption).
  lblDateTime = new TextStrip(Panel1);
  lblDateTime->setObjectName(QString::fromUtf8(form_of(Control::lblDateTime).name));
  lblDateTime->setGeometry(place_of(Control::lblDateTime));
  lblDateTime->setText(text_of(Control::lblDateTime));
  lblDateTime->setFont(fitted(window_font(form_layout::kDisplayFontPixels),
                              time_display_captions(lblDateTime->width())));
  lblDateTime->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblDateTime->setAutoFillBackground(true);
  QPalette display = lblDateTime->palette();
  display.setColor(QPalette::Window, colour(form_layout::kDisplayBackground));
  display.setColor(QPalette::WindowText, colour(form_layout::kDisplayText));
  lblDateTime->setPalette(display);

  std::vector<Caption> captions;
  for (const QLabel* label : {lblCommPort, lblFrequency, Label1, lblGPSTime}) {
    captions.push_back({label->text(), label->width()});
  }
  setFont(fitted(window_font(form_layout::kWindowFontPixels), captions));

  timTimerAdjust = new AdjustTimer(this);
  timTimerAdjust->setObjectName(QStringLiteral("timTimerAdjust"));
}

// At left 200, top 111 on the screen, moved back only as far as needed for the whole window
// to be on the screen (a large scale factor on a small screen).
void TForm1::place_on_screen() {
  using form_layout::kFormLeft;
  using form_layout::kFormTop;
  move(kFormLeft, kFormTop);
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // The frame is not known before the window is shown; allow for a title bar and borders.
  constexpr int kFrameAllowance = 40;
  const int x =
      std::clamp(kFormLeft, available.left(),
                 std::max(available.left(), available.right() + 1 - width() - kFrameAllowance));
  const int y =
      std::clamp(kFormTop, available.top(),
                 std::max(available.top(), available.bottom() + 1 - height() - kFrameAllowance));
  move(x, y);
}

// Tab order within the panel: port list, Connect, interval, Disconnect, offset.
void TForm1::set_tab_order() {
  QWidget::setTabOrder(cboCommPort, btnConnect);
  QWidget::setTabOrder(btnConnect, edtFrequency);
  QWidget::setTabOrder(edtFrequency, btnDisconnect);
  QWidget::setTabOrder(btnDisconnect, edtOffset);
  QWidget::setTabOrder(edtOffset, btnHistory);
  cboCommPort->setFocus();
}

void TForm1::connect_handlers() {
  connect(btnConnect, &QPushButton::clicked, this,
          [this] { run_handler(this, [this] { btnConnectClick(); }); });
  connect(btnDisconnect, &QPushButton::clicked, this,
          [this] { run_handler(this, [this] { btnDisconnectClick(); }); });
  connect(btnHistory, &QPushButton::clicked, this, &TForm1::show_history);
  connect(timTimerAdjust, &AdjustTimer::OnTimer, this,
          [this] { run_handler(this, [this] { timTimerAdjustTimer(); }); });
  new KeyPressFilter(edtFrequency, [this](QChar& Key) { edtFrequencyKeyPress(Key); });
  new KeyPressFilter(edtOffset, [this](QChar& Key) { edtOffsetKeyPress(Key); });
  // Asking the system about its ports takes tens of milliseconds: done when the list opens.
  connect(static_cast<PortList*>(cboCommPort), &PortList::about_to_open, this,
          &TForm1::fill_port_tooltips);
}

void TForm1::Scan() { logic_.Scan(); }

void TForm1::FormCreate() { logic_.FormCreate(); }

void TForm1::fill_port_tooltips() {
  for (int index = 0; index < cboCommPort->count(); ++index) {
    const std::string device = ports().device_for(cboCommPort->itemText(index).toStdString());
    const bool present = !device.empty() && serial_device_present(device);
    const auto facts = present ? port_facts(device) : std::nullopt;
    cboCommPort->setItemData(index,
                             port_tooltip(device, present, facts, controller().known_speed(device)),
                             Qt::ToolTipRole);
  }
}

bool TForm1::SearchForReceiver(std::function<std::vector<SerialDevice>()> present) {
  return logic_.search_for_receiver(present, QtSearchChannel::maker());
}

void TForm1::btnConnectClick() { logic_.btnConnectClick(); }

void TForm1::AutoConnect() {
  logic_.AutoConnect();
  // As after a click: the focus on the one command left, not in a field whose cursor blinks.
  if (btnDisconnect->isEnabled()) btnDisconnect->setFocus();
}

void TForm1::btnDisconnectClick() { logic_.btnDisconnectClick(); }

void TForm1::timTimerAdjustTimer() { logic_.timTimerAdjustTimer(); }

void TForm1::edtFrequencyKeyPress(QChar& Key) {
  if (!FormLogic::edtFrequencyKeyPress(Key.unicode())) Key = QChar(0);
}

void TForm1::edtOffsetKeyPress(QChar& Key) {
  if (!FormLogic::edtOffsetKeyPress(Key.unicode())) Key = QChar(0);
}

void TForm1::FormCloseQuery(bool& CanClose) {
  static_cast<void>(CanClose);  // left as it came in: a close that the user asked for goes ahead
  logic_.FormCloseQuery();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // CLOSETOTRAY=1, a tray to hide to and a receiver connected: the window hides, and the
  // settings are written as a close writes them (a failure shows the box; the window stays).
  if (!closing_for_good_ && tray_ != nullptr && tray_->shown() && logic_.close_to_tray() &&
      logic_.history().connected()) {
    event->ignore();
    if (run_handler(this, [this] { logic_.FormHideQuery(); })) hide();
    return;
  }
  bool can_close = true;
  const bool written = run_handler(this, [&] { FormCloseQuery(can_close); });
  event->setAccepted(written && can_close);
  if (!event->isAccepted()) return;
  if (history_window_) history_window_->close();
  emit closed();
}

void TForm1::close_for_good() {
  closing_for_good_ = true;
  close();
}

void TForm1::show_history() {
  if (history_window_ == nullptr) {
    history_window_ = new HistoryWindow(logic_.history(), this);
    connect(this, &TForm1::history_changed, history_window_, &HistoryWindow::history_changed);
  }
  history_window_->setWindowState(history_window_->windowState() & ~Qt::WindowMinimized);
  history_window_->show();
  history_window_->raise();
  history_window_->activateWindow();
}

void TForm1::bring_to_front() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

QString TForm1::status_line() const { return status_line_; }

// ---------------------------------------------------------------------------------------------
// The controls as the shared logic sees them.

void TForm1::set_port_items(const std::vector<std::string>& names) {
  cboCommPort->clear();
  for (const std::string& name : names) cboCommPort->addItem(QString::fromStdString(name));
}

int TForm1::port_index() const { return cboCommPort->currentIndex(); }

void TForm1::set_port_index(int index) {
  cboCommPort->setCurrentIndex(index >= 0 && index < cboCommPort->count() ? index : -1);
}

std::string TForm1::port_text() const { return cboCommPort->currentText().toStdString(); }

std::string TForm1::frequency_text() const { return edtFrequency->text().toStdString(); }

void TForm1::set_frequency_text(const std::string& text) {
  edtFrequency->setText(QString::fromStdString(text));
}

std::string TForm1::offset_text() const { return edtOffset->text().toStdString(); }

void TForm1::set_offset_text(const std::string& text) {
  edtOffset->setText(QString::fromStdString(text));
}

// Receiver texts are 8-bit; each byte is shown as one character. A text that is already
// shown is not set again, so the same sentence every cycle repaints nothing.
void TForm1::set_status_text(const std::string& text) {
  status_line_ = status_text(text);
  status_strip_->setText(status_line_);  // the same text again repaints nothing
  const QString tip = status_strip_->elided() ? status_line_ : QString();
  if (stbMain->toolTip() != tip) stbMain->setToolTip(tip);
}

void TForm1::set_display_text(const std::string& text) {
  const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  lblDateTime->setText(shown);  // the same text again repaints nothing
}

void TForm1::set_connected_controls(bool connected) {
  if (!connected) {
    cboCommPort->setEnabled(true);
    edtFrequency->setEnabled(true);
    btnConnect->setEnabled(true);
    btnDisconnect->setEnabled(false);
    return;
  }
  const bool focus_on_disabled =
      cboCommPort->hasFocus() || edtFrequency->hasFocus() || btnConnect->hasFocus();
  cboCommPort->setEnabled(false);
  edtFrequency->setEnabled(false);
  btnConnect->setEnabled(false);
  btnDisconnect->setEnabled(true);
  // The focus goes to Disconnect, the one command left, rather than to the offset field,
  // whose blinking cursor would wake the program up all the time it is connected.
  if (focus_on_disabled) btnDisconnect->setFocus();
}

void TForm1::set_timer_interval(std::uint32_t milliseconds) {
  timTimerAdjust->setInterval(milliseconds);
}

std::uint32_t TForm1::timer_interval() const { return timTimerAdjust->Interval(); }

void TForm1::set_timer_enabled(bool enabled) { timTimerAdjust->setEnabled(enabled); }

// ---------------------------------------------------------------------------------------------
// The window's events, as Qt signals.

void TForm1::status_shown(const std::string& text) { emit status_line_changed(status_text(text)); }

void TForm1::display_shown(const std::string& text) {
  emit time_display_changed(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void TForm1::cycle_ended(CycleEnd how, const std::string&, const std::string&) {
  emit cycle_finished(how);
}

}  // namespace kalvor
