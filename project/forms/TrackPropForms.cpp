/*
 * Builds and runs the property sheets for audio tracks and image tracks. A fill function copies
 * the node into the sheet and decides which gap choices are offered, the sheet keeps its widgets
 * and gap values in step while the user edits, and an apply function writes the result back to the
 * node. EditTrackProperties ties these together: it fills once, then shows the sheet and applies
 * it until that succeeds or the user cancels. The image sheet extends the audio sheet, which
 * extends the common track sheet with title, gaps and ISRC. The fill has to come before the first
 * show, because showEvent derives the limits of the gap edits from the buttons the fill has
 * disabled. Gaps are counted in sectors, 75 to the second.
 */
#include "project/forms/TrackPropForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "base/appsettings/Settings.h"
#include "base/streams/Bigfiles.h"
#include "base/textcodec/TextCodec.h"
#include "base/titledb/CDDBUtil.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/DateTime.h"
#include "base/tools/PathUtil.h"
#include "base/ui/ExtControls.h"
#include "base/ui/ViewData.h"
#include "engine/SectorModes.h"
#include "engine/mp3/MP3Streams.h"
#include "engine/mp3/MpegAudio.h"
#include "platform/audio/WaveConvert.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"
#include "project/views/ViewSupport.h"

namespace {

// std::string is taken and given as UTF-8 in both helpers, so a text passed through Q and back
// through S keeps its characters.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The number a gap edit holds as typed (grouping and brackets ignored); 0 when there is none.
std::int32_t EditNumber(const QLineEdit* edit) {
  // Separators are dropped before the conversion, so "1,500" is read as 1500. A minus sign
  // anywhere but in front makes the conversion fail, and the result is then 0.
  QString digits;
  for (const QChar c : edit->text())
    if (c.isDigit() || c == QLatin1Char('-')) digits += c;
  bool ok = false;
  const double v = digits.toDouble(&ok);
  return ok ? static_cast<std::int32_t>(std::lround(v)) : 0;
}

// The text can be selected with the mouse, so a value can be copied out of the sheet.
QLabel* ValueLabel() {
  auto* l = new QLabel;
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// A country entry: the code in bold, the name 40 pixels further right, both cut with an ellipsis.
class TCountryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The style draws the entry first with its text emptied, which gives background, selection and
  // focus; the two parts of the text are then painted over it by hand.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    // The cut is at the first dash, so "GW-Guinea-Bissau" gives "GW" and "Guinea-Bissau". A text
    // without a dash is painted whole in bold, with no name beside it.
    const int dash = text.indexOf(QLatin1Char('-'));
    const QString code = dash < 0 ? text : text.left(dash);
    const QString name = dash < 0 ? QString() : text.mid(dash + 1);
    const QRect r = opt.rect.adjusted(1, 1, -1, -1);
    // Pen and font are changed below; the painter is shared with the entries drawn after this one,
    // so its state has to be put back.
    painter->save();
    painter->setPen(opt.palette.color(QPalette::Normal, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                            : QPalette::Text));
    QFont bold = opt.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(bold).elidedText(code, Qt::ElideRight, r.width()));
    painter->setFont(opt.font);
    const QRect nameRect = r.adjusted(40, 0, 0, 0);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(opt.font).elidedText(name, Qt::ElideRight, nameRect.width()));
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least 16 pixels high, whatever the font asks for.
    s.setHeight(std::max(s.height(), 16));
    return s;
  }
};

// The two letters of the user's country by the language of the locale ("DE" for German).
QString LocaleLanguageCode() { return QLocale::system().name().left(2).toUpper(); }

void ShowError(QWidget* owner, const QString& text) {
  orv::dialogs::TDialogService::Instance().MessageBox(owner, text, QApplication::applicationName(), MB_OK | MB_ICONERROR);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TUpDown

TUpDown::TUpDown(QWidget* parent) : QSpinBox(parent) {
  // With the line edit hidden the spin box is reduced to its arrows; the number is shown in the
  // separate edit beside it, which SetGap fills.
  lineEdit()->setVisible(false);
  setFixedWidth(20);
  // Clicking the arrows leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

// The base class handles the release first, so a listener to MouseUp reads the final value and is
// called once for a long press rather than at each step.
void TUpDown::mouseReleaseEvent(QMouseEvent* event) {
  QSpinBox::mouseReleaseEvent(event);
  emit MouseUp();
}

void TUpDown::keyReleaseEvent(QKeyEvent* event) {
  QSpinBox::keyReleaseEvent(event);
  emit MouseUp();
}

// ---------------------------------------------------------------------------------------------
// TPropFormTrack

const QStringList& TPropFormTrack::CountryList() {
  // Built on the first call and shared afterwards. An entry is a two-letter code, a dash and a
  // name: the delegate cuts at the dash, while SetISRC and GetISRC rely on the first two
  // characters, so a new entry has to keep this form. Its place does not matter, since the
  // constructor sorts a copy.
  static const QStringList list = {
    "AD-Andorra", "AE-United Arab Emirates", "AF-Afghanistan", "AG-Antigua and Barbuda", "AL-Albania",
    "AN-Netherlands Antilles", "AO-Angola", "AQ-Antarctica", "AR-Argentina", "AS-American Samoa",
    "AT-Austria", "AU-Australia", "BB-Barbados", "BD-Bangladesh", "BE-Belgium", "BF-Burkina Faso",
    "BG-Bulgaria", "BH-Bahrain", "BI-Burundi", "BJ-Benin", "BM-Bermuda", "BN-Brunei Darussalam",
    "BO-Bolivia", "BR-Brazil", "BS-Bahamas", "BT-Bhutan", "BU-Burma", "BV-Bouvet Island", "BW-Botswana",
    "BY-Byelorussian SSR", "BZ-Belize", "CA-Canada", "CC-Cocos (Keeling) Islands",
    "CF-Central African Republic", "CG-Congo", "CH-Switzerland", "CI-Cote d'Ivoire", "CK-Cook Islands",
    "CL-Chile", "CM-Cameroon", "CN-China", "CO-Colombia", "CR-Costa Rica", "CS-Czechoslovakia",
    "CT-Canton and Enderbury Islands", "CU-Cuba", "CV-Cape Verde", "CX-Christmas Island", "CY-Cyprus",
    "DD-German Democratic Republic", "DE-Germany Federal Republic of", "DJ-Djibouti", "DK-Denmark",
    "DM-Dominica", "DO-Dominican Republic", "DZ-Algeria", "EC-Ecuador", "EG-Egypt", "EH-Western Sahara",
    "ES-Spain", "ET-Ethiopia", "FI-Finland", "FJ-Fiji", "FK-Falkland Islands (Malvinas)", "FO-Faroe Islands",
    "FR-France", "GA-Gabon", "GB-United Kingdom", "GD-Grenada", "GF-French Guiana", "GH-Ghana",
    "GI-Gibraltar", "GL-Greenland", "GM-Gambia", "GN-Guinea", "GP-Guadeloupe", "GQ-Equatorial Guinea",
    "GR-Greece", "GT-Guatemala", "GU-Guam", "GW-Guinea-Bissau", "GY-Guyana", "HK-Hong Kong",
    "HM-Heard and McDonald Islands", "HN-Honduras", "HT-Haiti", "HU-Hungary", "HV-Upper Volta",
    "ID-Indonesia", "IE-Ireland", "IL-Israel", "IN-India", "IO-British Indian Ocean Territory", "IQ-Iraq",
    "IR-Iran Islamic Republic of", "IS-Iceland", "IT-Italy", "JM-Jamaica", "JO-Jordan", "JP-Japan",
    "JT-Johnston Island", "KE-Kenya", "KH-Kampuchea Democratic", "KI-Kiribati", "KM-Comoros",
    "KN-Saint Kitts and Nevis", "KP-Korea Democratic People's Republic of", "KR-Korea Republic of",
    "KW-Kuwait", "KY-Cayman Islands", "LA-Lao People's Democratic Republic", "LB-Lebanon", "LC-Saint Lucia",
    "LI-Liechtenstein", "LK-Sri Lanka", "LR-Liberia", "LS-Lesotho", "LU-Luxembourg",
    "LY-Libyan Arab Jamahiriya", "MA-Morocco", "MC-Monaco", "MG-Madagascar", "MI-Midway Islands", "ML-Mali",
    "MN-Mongolia", "MO-Macau", "MQ-Martinique", "MR-Mauritania", "MS-Montserrat", "MT-Malta", "MU-Mauritius",
    "MV-Maldives", "MW-Malawi", "MX-Mexico", "MY-Malaysia", "MZ-Mozambique", "NA-Namibia",
    "NC-New Caledonia", "NE-Niger", "NF-Norfolk Island", "NG-Nigeria", "NI-Nicaragua", "NL-Netherlands",
    "NO-Norway", "NP-Nepal", "NQ-Dronning Maud Land", "NR-Nauru", "NT-Neutral Zone", "NU-Niue",
    "NZ-New Zealand", "OM-Oman", "PA-Panama", "PC-Pacific Islands Trust Territory", "PE-Peru",
    "PF-French Polynesia", "PG-Papua New Guinea", "PH-Philippines", "PK-Pakistan", "PL-Poland",
    "PM-Saint Pierre and Miquelon", "PN-Pitcairn", "PR-Puerto Rico", "PT-Portugal",
    "PU-United States Miscellaneous Pacific Islands", "PY-Paraguay", "QA-Qatar", "RE-Reunion", "RO-Romania",
    "RW-Rwanda", "SA-Saudi Arabia", "SB-Solomon Islands", "SC-Seychelles", "SD-Sudan", "SE-Sweden",
    "SG-Singapore", "SH-Saint Helena", "SJ-Svalbard and Jan Mayen Islands", "SL-Sierra Leone",
    "SM-San Marino", "SN-Senegal", "SO-Somalia", "SR-Suriname", "ST-Sao Tome and Principe", "SU-USSR",
    "SV-El Salvador", "SY-Syrian Arab Republic", "SZ-Swaziland", "TC-Turks and Caicos Islands", "TD-Chad",
    "TF-French Southern Territories", "TG-Togo", "TH-Thailand", "TK-Tokelau", "TN-Tunisia", "TO-Tonga",
    "TP-East Timor", "TR-Turkey", "TT-Trinidad and Tobago", "TV-Tuvalu", "TW-Taiwan Province of China",
    "TZ-Tanzania United Republic of", "UA-Ukrainian SSR", "UG-Uganda", "US-United States", "UY-Uruguay",
    "VA-Vatican City State (Holy See)", "VC-Saint Vincent and the Grenadines", "VE-Venezuela",
    "VG-Virgin Islands (British)", "VI-Virgin Islands (U.S.)", "VN-Viet Nam", "VU-Vanuatu",
    "WF-Wallis and Futuna Islands", "WK-Wake Island", "WS-Samoa", "YD-Yemen Democratic", "YE-Yemen",
    "YU-Yugoslavia", "ZA-South Africa", "ZM-Zambia", "ZR-Zaire", "ZW-Zimbabwe", "YD-Yemen Democratic",
    "YE-Yemen", "YU-Yugoslavia", "ZM-Zambia", "ZR-Zaire", "ZW-Zimbabwe",
  };
  return list;
}

// Builds the "Misc" page. Derived sheets add to it later through FPregapLayout and FPostgapLayout,
// so the order in which widgets enter these layouts matters to them.
TPropFormTrack::TPropFormTrack(const QIcon& icon, const QString& typeText, const QString& objectName, QWidget* parent)
    : TPropForm(icon, typeText, objectName, parent) {
  tsMisc = new QWidget;
  auto* page = new QVBoxLayout(tsMisc);
  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(TitleLabel = new QLabel(QStringLiteral("Title:")));
  titleRow->addWidget(TitleEdit = new QLineEdit, 1);
  TitleLabel->setBuddy(TitleEdit);
  page->addLayout(titleRow);

  // Builds one gap group and stores its widgets through the reference parameters into the members
  // of the sheet. The last parameter, 0 for the gap before and 1 for the gap after the track, is
  // what the handlers pass on to Gap to find the same widgets again.
  auto gapGroup = [&](const QString& caption, QGroupBox*& group, QRadioButton*& none, QRadioButton*& two,
                      QRadioButton*& three, QRadioButton*& user, TUpDown*& upDown, TFloatEdit*& edit,
                      QVBoxLayout*& layout, int which) {
    group = new QGroupBox(caption);
    layout = new QVBoxLayout(group);
    auto* fixed = new QHBoxLayout;
    fixed->addWidget(none = new QRadioButton(QStringLiteral("No gap")));
    fixed->addWidget(two = new QRadioButton(QStringLiteral("2 Seconds")));
    fixed->addWidget(three = new QRadioButton(QStringLiteral("3 Seconds")));
    fixed->addStretch(1);
    layout->addLayout(fixed);
    auto* userRow = new QHBoxLayout;
    userRow->addWidget(user = new QRadioButton(QStringLiteral("User defined (sectors):")));
    edit = new TFloatEdit;
    edit->SetDisplayFormat(QStringLiteral("0;(0)"));
    edit->SetValue(150);
    edit->setMaximumWidth(80);
    userRow->addWidget(edit);
    userRow->addWidget(upDown = new TUpDown);
    // The limits are in sectors: 450 is six seconds and a step of 75 is one second. The audio
    // sheet raises the maximum.
    upDown->setRange(0, 450);
    upDown->setSingleStep(75);
    upDown->setValue(150);
    userRow->addStretch(1);
    layout->addLayout(userRow);
    // The tag is the gap in sectors that a click sets: 2 seconds are 150 and 3 seconds are 225.
    // The user-defined button has no click handler, so choosing it leaves the value alone until
    // the edit or the arrows change it.
    none->setProperty("Tag", 0);
    two->setProperty("Tag", 150);
    three->setProperty("Tag", 225);
    user->setProperty("Tag", -1);
    // The signal is clicked and not toggled, because SetGap checks these buttons itself;
    // setChecked sends no clicked, so SetGap is not entered again.
    for (QRadioButton* b : {none, two, three})
      connect(b, &QRadioButton::clicked, this, [this, b, which] { SetGap(which, b->property("Tag").toInt()); });
    connect(upDown, &TUpDown::MouseUp, this, [this, which] { SetGap(which, Gap(which).upDown->value()); });
    // textEdited comes from typing and not from a text set by code, so SetGap can write to the
    // edit without GapEdited answering.
    connect(edit, &QLineEdit::textEdited, this, [this, which] { GapEdited(which); });
    connect(edit, &QLineEdit::editingFinished, this, [this, which] { GapEditLeft(which); });
    page->addWidget(group);
  };
  gapGroup(QStringLiteral("Gap before the track"), gbPregap, rbNoPregap, rbPregap2, rbPregap3, rbPregapUser, udPregap,
           edPregap, FPregapLayout, 0);
  cbAllTracks = new QCheckBox(QStringLiteral("Use pause for all Tracks"));
  // This box is the last item of the layout at this point; the audio sheet inserts its own box
  // just above it by counting from the end.
  FPregapLayout->addWidget(cbAllTracks);
  gapGroup(QStringLiteral("Gap after the track"), gbPostgap, rbNoPostgap, rbPostGap2, rbPostGap3, rbPostgapUser,
           udPostgap, edPostgap, FPostgapLayout, 1);
  udPostgap->setToolTip(QStringLiteral("Step a second"));

  gbISRC = new QGroupBox(QStringLiteral("ISRC"));
  auto* isrc = new QGridLayout(gbISRC);
  isrc->addWidget(new QLabel(QStringLiteral("Country Code:")), 0, 0);
  isrc->addWidget(new QLabel(QStringLiteral("Owner Code:")), 0, 1);
  isrc->addWidget(new QLabel(QStringLiteral("Year:")), 0, 2);
  isrc->addWidget(new QLabel(QStringLiteral("Serial No.:")), 0, 3);
  cbCountryCode = new QComboBox;
  cbCountryCode->setItemDelegate(new TCountryDelegate(cbCountryCode));
  cbCountryCode->setMaxVisibleItems(12);
  // A copy is sorted, since the shared list is constant and is not in strict order at its end.
  QStringList countries = CountryList();
  countries.sort();  // the list is sorted
  cbCountryCode->addItems(countries);
  cbCountryCode->setMinimumContentsLength(16);
  isrc->addWidget(cbCountryCode, 1, 0);
  // Makes an ISRC field limited in length and characters. The patterns also match an empty text,
  // so a field can be left short or blank and GetISRC then returns it that way.
  auto field = [](int maxLength, const QString& text, const char* pattern) {
    auto* e = new QLineEdit(text);
    e->setMaxLength(maxLength);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), e));
    e->setMaximumWidth(70);
    // A key the field does not take is dropped with a beep.
    QObject::connect(e, &QLineEdit::inputRejected, e, [] { QApplication::beep(); });
    return e;
  };
  isrc->addWidget(edOwnerCode = field(3, QStringLiteral("ABC"), "[A-Za-z0-9]*"), 1, 1);
  isrc->addWidget(edRecYear = field(4, QStringLiteral("1998"), "[0-9]*"), 1, 2);
  isrc->addWidget(edSerialNo = field(5, QStringLiteral("12345"), "[0-9]*"), 1, 3);
  isrc->setColumnStretch(0, 1);
  // The owner code is taken in upper case; a complete field hands the focus on.
  connect(edOwnerCode, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString upper = text.toUpper();
    if (upper != text) {
      // setText puts the cursor at the end, so its position is kept and restored; otherwise typing
      // a small letter in the middle of the code would throw the cursor out of place.
      const int at = edOwnerCode->cursorPosition();
      edOwnerCode->setText(upper);
      edOwnerCode->setCursorPosition(at);
    }
  });
  // FFilling holds the jump back while SetISRC fills the fields; without it, opening the sheet
  // would move the focus along the ISRC fields.
  connect(edOwnerCode, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!FFilling && text.size() >= 3) edRecYear->setFocus();
  });
  connect(edRecYear, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!FFilling && text.size() >= 4) edSerialNo->setFocus();
  });
  page->addWidget(gbISRC);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(cbSetTrackSize = new QCheckBox(QStringLiteral("Set track size to")));
  sizeRow->addWidget(edSetTrackSize = new TFloatEdit);
  edSetTrackSize->SetDisplayFormat(QStringLiteral("0, Sectors;(0, Sectors)"));
  sizeRow->addStretch(1);
  page->addLayout(sizeRow);
  // The signal comes with a change of the box only, so the edit is disabled once by hand to match
  // the box's unchecked start.
  connect(cbSetTrackSize, &QCheckBox::toggled, edSetTrackSize, &QWidget::setEnabled);
  edSetTrackSize->setEnabled(false);
  // The data track's sheet shows the track size; the other sheets leave it out.
  cbSetTrackSize->hide();
  edSetTrackSize->hide();
  page->addStretch(1);
  pcProperties->addTab(tsMisc, QStringLiteral("Misc"));
}

// Gathers the widgets of one gap and a pointer to its stored value, so that the handlers are
// written once for both gaps. Anything but 0 means the gap after the track.
TPropFormTrack::TGapGroup TPropFormTrack::Gap(int which) {
  if (which == 0) return {rbNoPregap, rbPregap2, rbPregap3, rbPregapUser, udPregap, edPregap, &FPregapValue};
  return {rbNoPostgap, rbPostGap2, rbPostGap3, rbPostgapUser, udPostgap, edPostgap, &FPostgapValue};
}

// Brings button, arrows, edit and stored value to one number of sectors. For example, 225 checks
// "3 Seconds", while 300 matches no fixed choice and checks the user-defined button. The button is
// checked even when it is disabled.
void TPropFormTrack::SetGap(int which, std::int32_t value) {
  const TGapGroup g = Gap(which);
  QRadioButton* button = value == 0 ? g.none : value == 150 ? g.two : value == 225 ? g.three : g.user;
  button->setChecked(true);
  {
    QSignalBlocker block(g.upDown);
    // The spin box clamps to its range: with a maximum of 450, a value of 600 shows there as 450,
    // while the edit and the stored value keep 600.
    g.upDown->setValue(value);
  }
  g.edit->Value();  // takes in what was typed, so the new value is shown whatever it was
  g.edit->SetValue(value);
  *g.value = value;
}

// Follows the typing key by key. It leaves the edit's text alone, so the typing is not disturbed,
// and it accepts numbers below the minimum for the moment: on the way to 150 the values 1 and 15
// pass through here. GapEditLeft applies the lower limit once the edit is left.
void TPropFormTrack::GapEdited(int which) {
  const TGapGroup g = Gap(which);
  const std::int32_t value = EditNumber(g.edit);
  *g.value = value;
  {
    QSignalBlocker block(g.upDown);
    g.upDown->setValue(value);
  }
  // Typing a fixed value selects its button, so 150 moves the mark from the user-defined choice to
  // "2 Seconds".
  QRadioButton* button = value == 0 ? g.none : value == 150 ? g.two : value == 225 ? g.three : g.user;
  // "No gap" is checked only where it is offered; otherwise the buttons stay as they were.
  if (button == g.none && !g.none->isEnabled()) return;
  button->setChecked(true);
}

// Enforces the lower limit when the edit is finished. With a minimum of 150, a typed 100 becomes
// 150 in the edit, the buttons and the stored value. There is no upper limit here, so a number
// beyond the range of the arrows is kept as typed.
void TPropFormTrack::GapEditLeft(int which) {
  const TGapGroup g = Gap(which);
  const std::int32_t value = EditNumber(g.edit);
  if (value < g.upDown->minimum()) {
    SetGap(which, g.upDown->minimum());
  } else {
    *g.value = value;
  }
}

// Runs its settings at the first show, when the fill function has decided which buttons are
// enabled. Where "No gap" is not offered the lowest value becomes 150, and where the user-defined
// choice is not offered the edit and its arrows are disabled with it. Buttons enabled or disabled
// after the first show have no effect on these limits.
void TPropFormTrack::showEvent(QShowEvent* event) {
  TPropForm::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  for (int which = 0; which < 2; ++which) {
    const TGapGroup g = Gap(which);
    if (!g.none->isEnabled()) g.upDown->setMinimum(150);
    g.upDown->setEnabled(g.user->isEnabled());
    g.edit->setEnabled(g.user->isEnabled());
  }
}

void TPropFormTrack::SetTitle(const QString& title) { TitleEdit->setText(title); }
QString TPropFormTrack::GetTitle() const { return TitleEdit->text(); }

// Splits an ISRC by position once the dashes are gone: two characters of country, three of owner,
// four of year and five of serial number. "DE-ABC-1998-12345" becomes "DEABC199812345" and gives
// DE, ABC, 1998 and 12345. An empty ISRC fills the fields with defaults instead, using the current
// year.
void TPropFormTrack::SetISRC(const QString& isrc) {
  // Set for the whole filling, because each setText below sends textChanged, whose handlers would
  // move the focus.
  FFilling = true;
  QString rest = isrc;
  rest.remove(QLatin1Char('-'));
  const QString code = isrc.isEmpty() ? LocaleLanguageCode().left(2) : rest.left(2);
  // The first entry stays selected when no entry has the code. The search ignores case and stops
  // at the first match, so a code listed twice selects its first entry.
  cbCountryCode->setCurrentIndex(0);
  for (int i = 0; i < cbCountryCode->count(); ++i) {
    if (cbCountryCode->itemText(i).left(2).compare(code, Qt::CaseInsensitive) == 0) {
      cbCountryCode->setCurrentIndex(i);
      break;
    }
  }
  if (!isrc.isEmpty()) {
    edOwnerCode->setText(rest.mid(2, 3));
    edRecYear->setText(rest.mid(5, 4));
    edSerialNo->setText(rest.mid(9, 5));
  } else {
    edOwnerCode->setText(QStringLiteral("ORV"));
    edRecYear->setText(QString::number(QDate::currentDate().year()));
    edSerialNo->setText(QStringLiteral("00000"));
  }
  FFilling = false;
}

// Joins the parts in the form that SetISRC takes apart. The dashes are there even when fields are
// blank, so the result is not empty, and applying a sheet whose track had no ISRC stores the
// defaults shown.
QString TPropFormTrack::GetISRC() const {
  return QStringLiteral("%1-%2-%3-%4")
      .arg(cbCountryCode->currentText().left(2), edOwnerCode->text(), edRecYear->text(), edSerialNo->text());
}

// ---------------------------------------------------------------------------------------------
// TAudioTrackPropForm

namespace {
// A row far below the ones in use: the audio sheet ends at row 6 and the image sheet continues
// from row 7, so the stretch stays under both.
constexpr int kGeneralFreeRow = 50;
}

// Puts the file and format details on the general page, widens the gap groups of the base sheet
// and adds the CD Text page. The track is kept as a plain pointer and may be null here; its other
// values arrive later through FillAudioTrackSheet or FillImageTrackSheet.
TAudioTrackPropForm::TAudioTrackPropForm(const QIcon& icon, TTreeAudioTrack* track, const QString& sizeText,
                                         const QString& typeText, const QString& objectName, QWidget* parent)
    : TPropFormTrack(icon, typeText, objectName, parent), FTrack(track) {
  auto* general = new QWidget;
  FGeneralGrid = new QGridLayout(general);
  FGeneralGrid->setContentsMargins(0, 0, 0, 0);
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Size:")), 0, 0);
  FGeneralGrid->addWidget(SizeLabel = ValueLabel(), 0, 1, 1, 2);
  FGeneralGrid->addWidget(Label4 = new QLabel(QStringLiteral("Filename:")), 1, 0);
  WAVFileNameEdit = new TReadOnlyEdit;
  WAVFileNameEdit->SetPathEllipsis(true);
  WAVFileNameEdit->SetTextAsHint(true);
  FGeneralGrid->addWidget(WAVFileNameEdit, 1, 1);
  btnSelectWavefile = new QToolButton;
  btnSelectWavefile->setText(QStringLiteral("..."));
  btnSelectWavefile->setToolTip(QStringLiteral("Browse..."));
  FGeneralGrid->addWidget(btnSelectWavefile, 1, 2);
  FGeneralGrid->addWidget(SourceCDTxtLabel = new QLabel(QStringLiteral("Source-CD:")), 2, 0);
  FGeneralGrid->addWidget(SourceCDLabel = ValueLabel(), 2, 1, 1, 2);
  SourceCDTxtLabel->hide();
  SourceCDLabel->hide();
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Length:")), 3, 0);
  FGeneralGrid->addWidget(TrackLengthLabel = ValueLabel(), 3, 1, 1, 2);
  FGeneralGrid->addWidget(CopyAllowedCheckBox = new QCheckBox(QStringLiteral("&Copy permitted")), 4, 0, 1, 3);
  FGeneralGrid->addWidget(PreEmphasisCheckBox = new QCheckBox(QStringLiteral("&Pre-Emphasis")), 5, 0, 1, 3);
  gbWaveInfo = new QGroupBox(QStringLiteral(" Wave information"));
  auto* wave = new QGridLayout(gbWaveInfo);
  wave->addWidget(new QLabel(QStringLiteral("Audioformat:")), 0, 0, Qt::AlignTop);
  wave->addWidget(lblWaveFormat = ValueLabel(), 0, 1);
  wave->addWidget(lblFrameCount = ValueLabel(), 1, 1);
  wave->addWidget(lblID3Caption = new QLabel(QStringLiteral("ID3 tags:")), 2, 0);
  wave->addWidget(lblID3Info = ValueLabel(), 2, 1);
  wave->addWidget(imgID3 = new QLabel, 0, 2, 3, 1, Qt::AlignTop | Qt::AlignRight);
  imgID3->setPixmap(QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(16, 16));
  imgID3->hide();
  wave->setColumnStretch(1, 1);
  FGeneralGrid->addWidget(gbWaveInfo, 6, 0, 1, 3);
  FGeneralGrid->setColumnStretch(1, 1);
  // The rows keep their height; the free space goes below them (the image sheet adds rows).
  FGeneralGrid->setRowStretch(kGeneralFreeRow, 1);
  AddToGeneralPage(general);
  connect(btnSelectWavefile, &QToolButton::clicked, this, [this] { SelectFile(); });
  // OK is available while a source is named. The handler runs on a change of the text, so a field
  // that is empty from the start and stays so does not touch the button.
  connect(WAVFileNameEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { btnOK->setEnabled(!text.isEmpty()); });

  cbPregapUserdata = new QCheckBox(QStringLiteral("Use file data to write the gap data"));
  // The position before the last item places the box above "Use pause for all Tracks", which the
  // base sheet added last.
  FPregapLayout->insertWidget(FPregapLayout->count() - 1, cbPregapUserdata);
  cbPostgapUserdata = new QCheckBox(QStringLiteral("Use file data to write the gap data"));
  FPostgapLayout->addWidget(cbPostgapUserdata);
  // 4500 sectors are 60 seconds. The limit has to be raised before the fill, since the arrows
  // would otherwise clamp a longer gap to 450.
  udPregap->setMaximum(4500);
  udPostgap->setMaximum(4500);

  tsCDText = new QWidget;
  {
    auto* l = new QVBoxLayout(tsCDText);
    l->addWidget(new QLabel(QStringLiteral("CD Text-Properties for this audio track")));
    auto* f = new QGridLayout;
    int row = 0;
    // The loop goes over the addresses of the member pointers, so each turn creates a field and
    // stores it in its member.
    for (auto [caption, edit] : {std::pair{"Title:", &edTitle}, {"Performer:", &edPerformer},
                                 {"Songwriter:", &edSongwriter}, {"Composer:", &edComposer},
                                 {"Arranger:", &edArranger}, {"Message:", &edMessage}}) {
      auto* label = new QLabel(QString::fromLatin1(caption));
      *edit = new QLineEdit;
      label->setBuddy(*edit);
      f->addWidget(label, row, 0);
      f->addWidget(*edit, row++, 1);
    }
    l->addLayout(f);
    l->addWidget(cbSameAsPrevious = new QCheckBox(QStringLiteral("Same as previous track")));
    cbSameAsPrevious->hide();
    l->addStretch(1);
  }
  pcProperties->addTab(tsCDText, QStringLiteral("CD Text"));
  // The two title fields follow each other when one is left.
  connect(edTitle, &QLineEdit::editingFinished, this, [this] { TitleEdit->setText(edTitle->text()); });
  // editingFinished is not sent for a text set by code, so the two handlers do not set each other
  // off. Both titles are stored separately when the sheet is applied.
  connect(TitleEdit, &QLineEdit::editingFinished, this, [this] { edTitle->setText(TitleEdit->text()); });

  SizeLabel->setText(sizeText);
  if (FTrack) WAVFileNameEdit->setText(Q(FTrack->FFileName));
  FormCreate();
  FitToPages();
}

// Swaps the row with the file name for the row with the disc's title. A track shown this way has
// no file to choose, and ApplyAudioTrackSheet leaves its source as it is.
void TAudioTrackPropForm::ShowSourceCD(const QString& title) {
  Label4->hide();
  WAVFileNameEdit->hide();
  btnSelectWavefile->hide();
  SourceCDTxtLabel->show();
  SourceCDLabel->show();
  SourceCDLabel->setText(title);
}

// Reads the file details again when the window becomes active, so a file changed in another
// program meanwhile is shown as it is now. FUpdating keeps an activation during a running update
// from starting a second one.
void TAudioTrackPropForm::changeEvent(QEvent* event) {
  TPropFormTrack::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !FUpdating) UpdateFileInfo();
}

// Finds the size of the audio data in bytes, or -1 when it cannot be told, which UpdateFileInfo
// shows as "-". The cheaper answers come first: the sector count for a track of a disc, then the
// node's own size while its file is unchanged and available. Another file has to be opened.
std::int64_t TAudioTrackPropForm::FileSourceBytes(const QString& fileName) const {
  // An audio sector has 2352 bytes. The cast comes before the product, so that it is computed in
  // 64 bits.
  if (FTrack && FTrack->FFromSourceCD) return std::int64_t(FTrack->FSourceLength) * 2352;
  const std::string name = S(fileName);
  if (FTrack && name == FTrack->FFileName && !FTrack->FUnavailable) return FTrack->GetSourceBytes();
  if (name.empty() || !QFileInfo(fileName).isFile()) return -1;
  try {
    // For an MP3 the size that counts is that of the decoded audio, not of the compressed file.
    if (IsMP3Name(name)) return TMP3DecodeStream(name).GetSize();
    TLargeFileStream stream(name, 0, fmOpenRead | fmShareDenyNone);
    const std::int32_t bytes = CheckCDAudioWave(stream);
    // A negative result of the wave check is replaced by the size of the whole file.
    return bytes >= 0 ? bytes : QFileInfo(fileName).size();
  } catch (const std::exception&) {
    return -1;
  }
}

// Fills the size, length and format labels from the file named in the sheet. They are cleared
// first, so a file with another extension, or one that fails, does not keep the details of the
// file before it.
void TAudioTrackPropForm::UpdateFileInfo() {
  FUpdating = true;
  lblFrameCount->clear();
  lblID3Caption->hide();
  lblID3Info->clear();
  imgID3->hide();
  lblWaveFormat->clear();
  const QString file = WAVFileNameEdit->text();
  const std::int64_t size = FileSourceBytes(file);
  if (size < 0) {
    SizeLabel->setText(QStringLiteral("-"));
    TrackLengthLabel->setText(QStringLiteral("-"));
  } else {
    SizeLabel->setText(QStringLiteral("%1 (%2 Bytes)").arg(Q(SizeToText(size)), GroupedNumber(double(size))));
    // Whole sectors are counted and a remainder is dropped: 10,584,000 bytes divided by 2352 are
    // 4500 sectors, one minute at 75 sectors a second.
    TrackLengthLabel->setText(Q(SectorsToMSFText(static_cast<std::int32_t>(size / 2352))));
  }
  // The extension decides which reader is used, in either case of letters; with anything but WAV
  // or MP3 the format labels stay empty.
  const QString ext = QFileInfo(file).suffix().toUpper();
  if (ext == QLatin1String("WAV")) {
    try {
      const orv::audio::TWaveFormat f = orv::audio::ReadWaveFormat(S(file));
      const QString channels = f.Channels == 1   ? QStringLiteral("Mono")
                               : f.Channels == 2 ? QStringLiteral("Stereo")
                                                 : QStringLiteral("%1 Channels").arg(f.Channels);
      lblWaveFormat->setText(QStringLiteral("%1 Hz; %2 Bits; %3").arg(f.SampleRate).arg(f.BitsPerSample).arg(channels));
    } catch (const std::exception& e) {
      // A file that cannot be read is said here, so the user can still choose another.
      lblWaveFormat->setText(Q(e.what()));
    }
  } else if (ext == QLatin1String("MP3")) {
    TMpegFileInfo info;
    // Stays false when the reader throws or returns something other than 0, so an error text is
    // not overwritten by details that were not read.
    bool found = false;
    try {
      found = ReadMpegFileInfo(S(file), info, false) == 0;
    } catch (const std::exception& e) {
      lblWaveFormat->setText(Q(e.what()));
    }
    if (found) {
      lblID3Caption->show();
      lblWaveFormat->setText(
          QStringLiteral("MPEG Layer-%1\n%2 Hz; %3 kbps").arg(info.Layer).arg(info.SampleRate).arg(info.BitRate));
      lblFrameCount->setText(QStringLiteral("%1 Frames").arg(info.FrameCount));
      QStringList tags;
      if (info.HasID3v1) tags << QStringLiteral("ID3v1");
      if (info.HasID3v2) tags << QStringLiteral("ID3v2");
      lblID3Info->setText(tags.isEmpty() ? QStringLiteral("-") : tags.join(QLatin1Char(' ')));
      imgID3->setVisible(info.HasID3v2);
    }
  }
  FUpdating = false;
}

// Lets the user pick a wave file and puts it in the sheet. The node takes it over when the sheet
// is applied, through ApplySource.
void TAudioTrackPropForm::SelectFile() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.Caption = QStringLiteral("Open Wave File");
  request.InitialDir = QFileInfo(WAVFileNameEdit->text()).absolutePath();
  request.Filter = QStringLiteral("Wave-Files(*.wav)|*.wav");
  request.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return;
  std::string name = S(request.Files.first());
  try {
    // A wave of another format is offered for conversion; the field then names the new file.
    FTrack->CheckSourceFormat(name);
  } catch (const EAbort&) {
    // An EAbort ends the selection without a message, while other exceptions are shown. In both
    // cases the field keeps the file it had.
    return;
  } catch (const std::exception& e) {
    ShowError(this, Q(e.what()));
    return;
  }
  WAVFileNameEdit->setText(Q(name));
  // Setting the field updates nothing but the OK button, so the details are refreshed here.
  UpdateFileInfo();
}

// ---------------------------------------------------------------------------------------------
// TImageTrackPropForm

namespace {
// The sector modes of a track type's group, in index order.
std::vector<int> ModesOfTrackType(int entry) {
  // The argument is the index in the track type list, not a track kind. Entry 0 takes a chosen
  // part of the Mode 1 modes, entry 2 the audio modes, and entries 1 and 3 share the Mode 2 modes.
  std::vector<int> modes;
  for (int mode = 0; mode < SectorModeCount; ++mode) {
    const std::uint8_t kind = TrackKindOfSectorMode(mode);
    const bool inGroup = entry == 0   ? (kind == TTreeImageTrack::tkMode1 && (mode <= 3 || mode == 16 || mode == 22 ||
                                                                              mode == 23))
                         : entry == 2 ? kind == TTreeImageTrack::tkAudio
                                      : kind == TTreeImageTrack::tkMode2;
    if (inGroup) modes.push_back(mode);
  }
  return modes;
}
}  // namespace

// Reuses the audio sheet: what applies to wave files is hidden, rows for volume, track type and
// sector mode are added below it, and a DDP page takes the range of the image data and the
// margins. The hidden widgets still exist, so the code of the audio sheet can go on setting them.
TImageTrackPropForm::TImageTrackPropForm(const QIcon& icon, TTreeImageTrack* track, const QString& sizeText,
                                         const QString& typeText, const QString& objectName, QWidget* parent)
    : TAudioTrackPropForm(icon, track, sizeText, typeText, objectName, parent) {
  btnSelectWavefile->setText(QStringLiteral("Browse"));
  btnSelectWavefile->hide();
  gbWaveInfo->hide();
  PreEmphasisCheckBox->setEnabled(false);
  PreEmphasisCheckBox->hide();
  cbPregapUserdata->hide();
  cbPostgapUserdata->hide();
  int row = 7;  // below the wave information
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Created:")), row, 0);
  auto* created = new QHBoxLayout;
  created->addWidget(VolumeIdLabel = ValueLabel(), 1);
  created->addWidget(VolumeDateLabel = ValueLabel());
  VolumeDateLabel->setText(QStringLiteral("-"));
  FGeneralGrid->addLayout(created, row++, 1, 1, 2);
  auto* typeLabel = new QLabel(QStringLiteral("&Track type:"));
  FGeneralGrid->addWidget(typeLabel, row, 0);
  cbTrackType = new QComboBox;
  // The order of the entries is fixed by the code that uses their index: ModesOfTrackType chooses
  // the modes by it and TrackTypeChanged turns it into the track kind.
  cbTrackType->addItems({QStringLiteral("Mode 1"), QStringLiteral("Mode 2"), QStringLiteral("CDDA"),
                         QStringLiteral("Mode 2 (MPEG Stream)")});
  typeLabel->setBuddy(cbTrackType);
  FGeneralGrid->addWidget(cbTrackType, row++, 1, 1, 2);
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Sectormode:")), row, 0);
  FGeneralGrid->addWidget(cbSectorMode = new QComboBox, row++, 1, 1, 2);
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Sectorsize:")), row, 0);
  FGeneralGrid->addWidget(lblSectorSize = ValueLabel(), row++, 1, 1, 2);
  FGeneralGrid->addWidget(new QLabel(QStringLiteral("Sectorcount:")), row, 0);
  FGeneralGrid->addWidget(lblSectorCount = ValueLabel(), row++, 1, 1, 2);
  // activated comes from a choice by the user and not from setCurrentIndex, so UpdateFileInfo
  // calls TrackTypeChanged itself after selecting an entry.
  connect(cbTrackType, qOverload<int>(&QComboBox::activated), this, [this] { TrackTypeChanged(); });
  // This signal also follows a selection made by code, and through it the chosen mode reaches
  // FSectorMode. The index is -1 while the list has no selection, and the last mode is then kept.
  connect(cbSectorMode, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (index < 0) return;
    FSectorMode = static_cast<std::uint8_t>(cbSectorMode->itemData(index).toInt());
    UpdateSectorInfo();
  });

  tsDDP = new QWidget;
  {
    auto* f = new QGridLayout(tsDDP);
    f->addWidget(new QLabel(QStringLiteral("Start of Imagedata in the file (Bytes):")), 0, 0);
    f->addWidget(edDataStart = new TFloatEdit, 0, 1);
    edDataStart->SetDisplayFormat(QStringLiteral("0;(0.00)"));
    f->addWidget(new QLabel(QStringLiteral("Length of Imagedata (Bytes):")), 1, 0);
    f->addWidget(edDataLength = new TFloatEdit, 1, 1);
    edDataLength->SetDisplayFormat(QStringLiteral("0;(0)"));
    f->addWidget(new QLabel(QStringLiteral("Front Margin (Sectors):")), 2, 0);
    f->addWidget(edFrontMargin = new TIntegerEdit, 2, 1);
    f->addWidget(new QLabel(QStringLiteral("Rear Margin (Sectors):")), 3, 0);
    f->addWidget(edRearMargin = new TIntegerEdit, 3, 1);
    edDataStart->SetValue(0);
    edDataLength->SetValue(0);
    edFrontMargin->SetValue(0);
    edRearMargin->SetValue(0);
    // The edits are of two classes, so the list names their common base for the loop.
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{edDataStart, edDataLength, edFrontMargin, edRearMargin})
      e->setMaximumWidth(160);
    f->setColumnStretch(2, 1);
    f->setRowStretch(4, 1);
  }
  pcProperties->addTab(tsDDP, QStringLiteral("DDP"));
  FormCreate();
  // The sheet is fitted a second time, now that the general page has more rows and there is a
  // further tab.
  FitToPages();
}

// The cast holds because the constructor accepts nothing but an image track; a null track stays
// null.
TTreeImageTrack* TImageTrackPropForm::ImageTrack() const { return static_cast<TTreeImageTrack*>(FTrack); }

// Takes the selected track type into FTrackKind and offers the sector modes that go with it. It
// also replaces FSectorMode by the first mode of the new list, so a caller who wants another mode
// has to select it afterwards, as UpdateFileInfo does.
void TImageTrackPropForm::TrackTypeChanged() {
  const int entry = std::max(0, cbTrackType->currentIndex());
  // The first three entries have the same numbers as their kinds, so the index is cast directly;
  // entry 3 is translated.
  FTrackKind = entry == 3 ? TTreeImageTrack::tkMpeg : static_cast<std::uint8_t>(entry);
  {
    // Filling an empty list selects its first item. The signals are held back so that the
    // half-filled list does not set the mode.
    QSignalBlocker block(cbSectorMode);
    cbSectorMode->clear();
    for (int mode : ModesOfTrackType(entry))
      cbSectorMode->addItem(QString::fromLatin1(orv::engine::SectorModeName(mode)), mode);
  }
  // The list shows its first mode, which is the mode taken unless another one is chosen.
  cbSectorMode->setCurrentIndex(-1);
  // The filled list already stands at 0, and setting 0 again would send no signal. Coming from -1
  // the index does change, so the handler runs and takes the mode into FSectorMode.
  cbSectorMode->setCurrentIndex(0);
  // The ISRC group is shown for the CDDA entry alone.
  gbISRC->setVisible(entry == 2);
}

// Divides the source by the selected sector size, dropping a remainder: 20,480,000 bytes in
// sectors of 2048 are 10,000 sectors. FSourceBytes has to be set before, and a size of 0 gives a
// count of 0 instead of a division by zero.
void TImageTrackPropForm::UpdateSectorInfo() {
  const std::int32_t size = SectorModeBytes(FSectorMode);
  lblSectorSize->setText(QStringLiteral("%1 Bytes").arg(size));
  lblSectorCount->setText(QString::number(size > 0 ? FSourceBytes / size : 0));
}

// Runs the audio version first and then overwrites its size and length, which were counted in
// sectors of 2352 bytes, with values for the image's own sector size. Without a node the audio
// details stand.
void TImageTrackPropForm::UpdateFileInfo() {
  TAudioTrackPropForm::UpdateFileInfo();
  TTreeImageTrack* node = ImageTrack();
  if (!node) return;
  // The audio version has cleared the flag at its end, so it is set again for the rest of the
  // update.
  FUpdating = true;
  const QString file = WAVFileNameEdit->text();
  const bool sameFile = S(file) == node->FFileName;
  // The node answers for its own file; another file counts with its full size.
  FSourceBytes = sameFile ? node->GetSourceBytes() : std::max<std::int64_t>(0, QFileInfo(file).size());
  VolumeIdLabel->setText(Q(node->FVolumeLabel));
  // A negative date means that the volume has none.
  VolumeDateLabel->setText(node->FVolumeDate < 0 ? QStringLiteral("-")
                                                 : orv::views::DateText(node->FVolumeDate));
  TrackLengthLabel->setText(Q(SectorsToMSFText(static_cast<std::int32_t>(FSourceBytes / node->GetSectorSize()))));
  SizeLabel->setText(QStringLiteral("%1 (%2 Bytes)").arg(Q(SizeToText(FSourceBytes)), GroupedNumber(double(FSourceBytes))));
  if (!sameFile) {
    // A file other than the node's starts with the whole file as its range: start 0 and length its
    // size in bytes.
    edDataStart->SetValue(0);
    edDataLength->SetValue(static_cast<long double>(FSourceBytes));
  }
  // Kind and mode are selected for each file once: coming back to the window keeps a choice the
  // user made in it.
  if (file != FKindSelectedFor) {
    FKindSelectedFor = file;
    // Kinds up to 2 are their own index in the list, and the MPEG kind is entry 3.
    cbTrackType->setCurrentIndex(FTrackKind == TTreeImageTrack::tkMpeg ? 3 : std::min<int>(FTrackKind, 2));
    TrackTypeChanged();
    // TrackTypeChanged has just put the first mode into FSectorMode, so the mode to restore is
    // read from the node. A mode that the new list does not hold leaves the first one selected.
    const int found = cbSectorMode->findData(int(node->FSectorMode));
    cbSectorMode->setCurrentIndex(found >= 0 ? found : 0);
  }
  // Called directly, because a new file can change the sector count while the selected mode, and
  // with it the signal, stays the same.
  UpdateSectorInfo();
  FUpdating = false;
}

void TImageTrackPropForm::SelectFile() {
  orv::dialogs::TFileDialogRequest request;
  request.Owner = this;
  request.InitialDir = QFileInfo(WAVFileNameEdit->text()).absolutePath();
  request.Filter = QStringLiteral("Images|*.iso;*.mpg;*.mpeg|ISO-Image|*.iso|Video Image|*.mpg;*.mpeg|All files|*.*");
  request.FileMustExist = true;
  if (!orv::dialogs::TDialogService::Instance().OpenFile(request) || request.Files.isEmpty()) return;
  const QString name = request.Files.first();
  if (!QFileInfo(name).isFile()) {
    ShowError(this, QStringLiteral("The image file \"%1\" was not found.").arg(name));
    return;
  }
  WAVFileNameEdit->setText(name);
  // The range is reset here as well, because UpdateFileInfo does so only for a file that is not
  // the node's; picking the node's own file again thus returns to its full length.
  edDataLength->SetValue(static_cast<long double>(QFileInfo(name).size()));
  edDataStart->SetValue(0);
  UpdateFileInfo();
}

// ---------------------------------------------------------------------------------------------
// Filling, showing and applying

namespace {

QIcon TrackIcon(const TTreePersistentData& track) {
  const int image = track.FTrackType == ttImage ? iiImageTrack : iiAudioTrack;
  return orv::ui::IconAt(orv::ui::ImageLists().LargeCustom, image);
}

// Finds the track a given number of places away, -1 for the one before and 1 for the one after.
// The result is null without a project and beyond either end of the list, so callers have to test
// it.
TTreePersistentData* Neighbour(const TTreePersistentData& track, int offset) {
  const TTreeVCD* project = track.FProject;
  if (!project) return nullptr;
  const int index = project->IndexOfChild(&track) + offset;
  if (index < 0 || index >= static_cast<int>(project->GetTrackCount())) return nullptr;
  return project->GetTrack(static_cast<std::size_t>(index));
}

// Copies the fields that both kinds of track share. The fill functions correct the gaps in the
// node first, since they are read from there.
void FillCommon(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  form.SetGap(0, track.FPregap);
  form.SetGap(1, track.FPostgap);
  form.SetTitle(Q(track.FTitle));
  form.SetISRC(Q(track.FISRC));
  form.CopyAllowedCheckBox->setChecked(track.FCopyPermitted);
  form.WAVFileNameEdit->setText(Q(track.FFileName));
  // An empty CD Text title takes the track title. This is written to the node itself while the
  // sheet is being filled, so it stays even when the user cancels.
  if (track.FCDTitle.empty()) track.FCDTitle = track.FTitle;
  form.edTitle->setText(Q(track.FCDTitle));
  form.edPerformer->setText(Q(track.FCDPerformer));
  form.edSongwriter->setText(Q(track.FCDSongwriter));
  form.edComposer->setText(Q(track.FCDComposer));
  form.edArranger->setText(Q(track.FCDArranger));
  form.edMessage->setText(Q(track.FCDMessage));
}

// The source named in the sheet, set anew when it differs from the node's; then the values that
// the sheet holds for the node's own fields.
void ApplySource(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  const std::string file = S(form.WAVFileNameEdit->text());
  // An unavailable source is set again even under the same name, which gives a file that has come
  // back a new try. The marks are cleared after SetSourceFile has returned; if it throws, they
  // stay as they are.
  if (file != track.FFileName || track.FUnavailable) {
    track.SetSourceFile(file);
    track.FUnavailable = false;
    track.FLoadError.clear();
    track.FRawRecord.clear();
  }
}

void ApplyCommon(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  track.FTitle = S(form.GetTitle());
  track.FISRC = S(form.GetISRC());
  // The gaps come from the stored values and not from the edits; SetGap, GapEdited and GapEditLeft
  // keep these up to date.
  track.FPregap = form.FPregapValue;
  track.FPostgap = form.FPostgapValue;
  track.FCopyPermitted = form.CopyAllowedCheckBox->isChecked();
  track.FCDTitle = S(form.edTitle->text());
  track.FCDPerformer = S(form.edPerformer->text());
  track.FCDSongwriter = S(form.edSongwriter->text());
  track.FCDComposer = S(form.edComposer->text());
  track.FCDArranger = S(form.edArranger->text());
  track.FCDMessage = S(form.edMessage->text());
}

// Belongs at the end of applying: the gaps handed to the project are the ones ApplyCommon has just
// stored in this track, and the caption is renewed after the title is set.
void ApplyAllTracks(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  if (form.cbAllTracks->isChecked() && track.FProject) track.FProject->SetGaps(track.FPregap, track.FPostgap);
  track.UpdateCaption();
  TrackSizesChanged();
}

}  // namespace

// Settles the gap limits first, then copies the values. Both have to be done before the sheet is
// shown, since showEvent reads which buttons are enabled.
void FillAudioTrackSheet(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  const bool modeGap = track.NeedsModeGap();
  // A gap of 0 or 100 is raised to 150 sectors, while a longer one is kept.
  if (modeGap && track.FPregap < 150) {
    track.FPregap = 150;
    form.udPregap->setMinimum(150);
  }
  form.rbNoPregap->setEnabled(!modeGap);
  // The first track of a CD has a pregap of at least two seconds, so 150 is the least here and "No
  // gap" is not offered.
  if (track.FTrackNumber == 1) {
    if (track.FPregap < 150) track.FPregap = 150;
    form.rbNoPregap->setEnabled(false);
  }
  // The following track decides whether the gap after this one may be left out; the last track has
  // none to ask, and the button stays enabled.
  if (const TTreePersistentData* next = Neighbour(track, 1); next && next->GetTrackMode() != 1)
    form.rbNoPostgap->setEnabled(false);
  // Has to follow the corrections above, because it copies FPregap into the sheet.
  FillCommon(form, track);
  if (track.FCDTitle.empty()) track.FCDTitle = track.FTitle;
  form.PreEmphasisCheckBox->setChecked(track.FPreEmphasis);
  form.cbPregapUserdata->setChecked(track.FPregapUserData);
  form.cbPostgapUserdata->setChecked(track.FPostgapUserData);
  // A track of a disc: the album's title from the local title database.
  if (track.FFromSourceCD)
    form.ShowSourceCD(orv::text::TextFromFile(LookupAlbumTitle(track.FSourceCDId, WizardSettings().CatalogPath.toStdString())));
  // Comes last, as it reads the file name that FillCommon has put into the sheet.
  form.UpdateFileInfo();
}

void ApplyAudioTrackSheet(TAudioTrackPropForm& form, TTreeAudioTrack& track) {
  // Stands before the first change, so that an exception from it leaves the node as it was.
  CheckProjectNotWriting(track.FProject);
  // The source first: setting it names the track after the file, which the sheet's title
  // then replaces.
  if (!track.FFromSourceCD) ApplySource(form, track);
  ApplyCommon(form, track);
  track.FPregapUserData = form.cbPregapUserdata->isChecked();
  track.FPostgapUserData = form.cbPostgapUserdata->isChecked();
  track.FPreEmphasis = form.PreEmphasisCheckBox->isChecked();
  ApplyAllTracks(form, track);
}

// Offers fixed gaps only before the track; which of them depends on its place and on the track
// before it. Range, kind and mode are then handed to the sheet.
void FillImageTrackSheet(TImageTrackPropForm& form, TTreeImageTrack& track) {
  const bool modeGap = track.NeedsModeGap();
  if (modeGap) {
    // With a mode gap the value is set to 150 even if it was longer, unlike the audio sheet, which
    // raises shorter gaps and keeps longer ones.
    track.FPregap = 150;
    form.rbNoPregap->setEnabled(false);
  }
  if (track.FTrackNumber == 1) {
    if (track.FPregap == 0) track.FPregap = 150;
    form.rbNoPregap->setEnabled(false);
  }
  // With this button disabled, showEvent also disables the edit and the arrows of the group.
  form.rbPregapUser->setEnabled(false);
  if (track.FTrackNumber == 1) {
    form.rbPregap3->setEnabled(false);
  } else if (const TTreePersistentData* before = Neighbour(track, -1)) {
    // The first matching case counts. After a track of mode 1 the two-second choice is disabled,
    // even if this track has mode 1 too; after another track of the same mode it is the
    // three-second choice, and after a different mode again the two-second one.
    if (before->GetTrackMode() == 1) form.rbPregap2->setEnabled(false);
    else if (before->GetTrackMode() == track.GetTrackMode()) form.rbPregap3->setEnabled(false);
    else form.rbPregap2->setEnabled(false);
  }
  FillCommon(form, track);
  form.edDataStart->SetValue(static_cast<long double>(track.FDataStart));
  form.edDataLength->SetValue(static_cast<long double>(track.FDataLength));
  form.edFrontMargin->SetValue(track.FFrontMargin);
  form.edRearMargin->SetValue(track.FRearMargin);
  // Kind and mode have to be in the sheet before UpdateFileInfo, which selects the entry of the
  // track type list from FTrackKind.
  form.FTrackKind = track.FTrackKind;
  form.FSectorMode = track.FSectorMode;
  form.cbTrackType->setEnabled(!track.FRawMode2);
  form.UpdateFileInfo();
  // CD-Text belongs to audio data only.
  form.pcProperties->setTabVisible(form.pcProperties->indexOf(form.tsCDText), track.FTrackKind == TTreeImageTrack::tkAudio);
}

// Writes range, source, kind with mode and common fields in this order, then computes the length
// from the results. Setting a source can change what the node holds, so the sheet's choices follow
// it.
void ApplyImageTrackSheet(TImageTrackPropForm& form, TTreeImageTrack& track) {
  CheckProjectNotWriting(track.FProject);
  const std::string file = S(form.WAVFileNameEdit->text());
  const bool newFile = file != track.FFileName || track.FUnavailable;
  track.FFrontMargin = form.edFrontMargin->Value();
  track.FRearMargin = form.edRearMargin->Value();
  // The edits hold floating-point numbers; they are rounded to whole bytes, not cut off.
  track.FDataStart = static_cast<std::int64_t>(std::llround(static_cast<double>(form.edDataStart->Value())));
  track.FDataLength = static_cast<std::int64_t>(std::llround(static_cast<double>(form.edDataLength->Value())));
  if (newFile) ApplySource(form, track);
  // The user's choice of kind and mode stands over what the file's content suggested.
  track.FSectorMode = form.FSectorMode;
  track.FTrackKind = form.FTrackKind;
  ApplyCommon(form, track);
  // The range and the sector size decide the length.
  track.FSectors = std::min<std::int64_t>(track.GetSourceBytes() / track.GetSectorSize(), INT32_MAX);
  ApplyAllTracks(form, track);
  // The project's track list is built anew after the sector count and gaps have their final
  // values.
  if (track.FProject) track.FProject->BuildTrackList();
}

// Returns true once the sheet has been applied, and false when it is cancelled or the node is
// neither kind of track, null included.
bool EditTrackProperties(TTreePersistentData* node, QWidget* parent) {
  // The image type is tested first: an image track is also an audio track, so the test below would
  // match it and open the wrong sheet.
  if (auto* image = dynamic_cast<TTreeImageTrack*>(node)) {
    TImageTrackPropForm form(TrackIcon(*image), image, QString(), QStringLiteral("Track from an image"),
                             Q(image->GetCaption()), parent);
    FillImageTrackSheet(form, *image);
    // The form lives outside the loop, so after a failed apply it opens again with the user's
    // entries. The node is not rolled back: fields written before the exception keep their new
    // values, even if the user then cancels.
    for (;;) {
      if (form.exec() != QDialog::Accepted) {
        // A new project of an image kind goes again when its first track's sheet is cancelled.
        if (image->FProject) image->FProject->FCreationState = 2;
        return false;
      }
      try {
        ApplyImageTrackSheet(form, *image);
        return true;
      } catch (const std::exception& e) {
        ShowError(&form, Q(e.what()));
      }
    }
  }
  if (auto* audio = dynamic_cast<TTreeAudioTrack*>(node)) {
    TAudioTrackPropForm form(TrackIcon(*audio), audio, QString(), QStringLiteral("Audiotrack"), Q(audio->GetCaption()),
                             parent);
    FillAudioTrackSheet(form, *audio);
    // Works like the loop for images: an exception is shown over the sheet, and the user can
    // correct the entries or cancel.
    for (;;) {
      if (form.exec() != QDialog::Accepted) return false;
      try {
        ApplyAudioTrackSheet(form, *audio);
        return true;
      } catch (const std::exception& e) {
        ShowError(&form, Q(e.what()));
      }
    }
  }
  return false;
}
