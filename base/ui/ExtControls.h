// The shared controls of the disc programs' forms: the extended hint, a tool-bar panel, numeric
// edits, a read-only path edit, an image-list picture, check boxes and radio buttons with extra
// options, a path label, a combo box without focus rectangle, a track bar with a selection range,
// a three-dimensional pie of used and free disc space and a status-bar text panel. Main thread
// only.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// TExtendedHint: formatting commands in hints (tool tips). On the short part of a hint (before
// "|"): FixedCmd limits the hint to FixedWitdh pixels, ColorCmd takes the hint colour from the
// control's Tag (the dynamic property "Tag", an RGB value), and every LineCmd becomes a line
// break. The hint is placed at the cursor's x, below the cursor.

struct THintInfo {
  QString Text;          // the hint text after the commands
  int MaxWidth = 0;      // 0: no limit
  bool HasColor = false;
  QColor Color;
};

class TExtendedHint : public QObject {
  Q_OBJECT
 public:
  explicit TExtendedHint(QObject* owner = nullptr);
  ~TExtendedHint() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool CmdsEnabled = true;
  QChar ColorCmd = QChar(35);  // '#'
  QChar FixedCmd = QChar(38);  // '&'
  QChar LineCmd = QChar(64);   // '@'
  QColor HintColor() const { return FHintColor; }
  void SetHintColor(const QColor& color);
  int FixedWitdh() const { return FFixedWitdh; }
  void SetFixedWitdh(int value);  // values below 100 are ignored

  // Applies the commands to a hint's text (tag: the control's Tag). Used by the show handler.
  THintInfo Process(const QString& hint, std::int64_t tag) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool FEnabled = false;
  QColor FHintColor;
  int FFixedWitdh = 150;
};

// ---------------------------------------------------------------------------------------------
// TToolbarPanel: a panel for tool bars with bevel lines; mouse presses on the panel itself are
// not handled.
class TToolbarPanel : public QWidget {
  Q_OBJECT
 public:
  enum TToolbarBevel { tbNone, tbRaised, tbLowered, tbRaisedEdge, tbLoweredEdge };
  enum TToolbarViewStyle { tvsStandard, tvsNewStyle, tvsTitle };
  explicit TToolbarPanel(QWidget* parent = nullptr);

  TToolbarBevel BevelTop() const { return FBevelTop; }
  void SetBevelTop(TToolbarBevel value);
  TToolbarBevel BevelBottom() const { return FBevelBottom; }
  void SetBevelBottom(TToolbarBevel value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);  // negative values are ignored
  int ClientWidth() const { return FClientWidth; }
  void SetClientWidth(int value);
  TToolbarViewStyle ViewStyle() const { return FViewStyle; }
  void SetViewStyle(TToolbarViewStyle value);
  // The rectangle in which children are aligned.
  QRect AlignRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  QSize sizeHint() const override { return QSize(100, 33); }

 private:
  void UpdateMargins();
  TToolbarBevel FBevelTop = tbLowered;
  TToolbarBevel FBevelBottom = tbLowered;
  int FBorderWidth = 0;
  int FClientWidth = 0;
  TToolbarViewStyle FViewStyle = tvsStandard;
};

// ---------------------------------------------------------------------------------------------
// The class library's float format: up to three sections "positive;negative;zero" with 0 and #
// digit places, "." the decimal point, "," anywhere for thousands separators, quoted literals and
// other characters as they are. The decimal and thousands separators are the locale's.
QString FormatFloat(const QString& format, long double value, QChar decimalSeparator = '.',
                    QChar thousandSeparator = ',');

// TFloatEdit: a floating-point number edit. Typing accepts digits, "-", the decimal separator and
// the editing keys; entering selects all; leaving parses and shows the value again.
class TFloatEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TFloatEdit(QWidget* parent = nullptr);
  long double Value();  // parses, shows, returns
  void SetValue(long double value);
  QString DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const QString& format);
  QChar DecimalSeparator() const { return FDecimal; }
  void SetDecimalSeparator(QChar c) { FDecimal = c; }
  // Beeps (QApplication::beep) on a number that does not convert; counted for tests.
  int BeepCount() const { return FBeeps; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Parse();
  void Show();
  long double FValue = 0;
  QString FDisplayFormat = QStringLiteral("0.00, %;(0.00, %)");
  QChar FDecimal;
  int FBeeps = 0;
};

// TIntegerEdit: a digits-only edit; Value 0 when the text does not convert; leaving it empty sets 0.
class TIntegerEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TIntegerEdit(QWidget* parent = nullptr);
  int Value() const;
  void SetValue(int value);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

// TReadOnlyEdit: a borderless read-only edit that shows a long text with an ellipsis (a path
// ellipsis with PathEllipsis) while it is not focused; focused it scrolls and selects as usual.
// TextAsHint: the tool tip follows the text and is shown only while the control is not focused.
class TReadOnlyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TReadOnlyEdit(QWidget* parent = nullptr);
  bool PathEllipsis() const { return FPathEllipsis; }
  void SetPathEllipsis(bool value);
  bool TextAsHint() const { return FTextAsHint; }
  void SetTextAsHint(bool value);
  // The text as drawn while not focused, for a width in pixels.
  QString DisplayText(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool FPathEllipsis = false;
  bool FTextAsHint = false;
};

// TListImage: one image of an image list, centred or at the top left.
using TImageList = QList<QIcon>;
class TListImage : public QWidget {
  Q_OBJECT
 public:
  explicit TListImage(QWidget* parent = nullptr);
  void SetImageList(const TImageList* list);
  const TImageList* ImageList() const { return FImageList; }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  QSize ImageSize = QSize(32, 32);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override { return QSize(32, 32); }

 private:
  const TImageList* FImageList = nullptr;
  int FImageIndex = 0;
  bool FCenter = true;
};

// TExtCheckBox and TExtRadioButton: RightText puts the text before the box; Pushlike draws the
// control as a toggle button; MultiLine wraps the text; the alignment places the box at the top,
// bottom or vertical centre of a multi-line text.
enum TCheckAlignment { caTop, caBottom, caCenter };
enum TCheckOption { coMultiLine = 1, coRightText = 2, coPushlike = 4 };
class TExtCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TExtCheckBox(QWidget* parent = nullptr);
  TCheckAlignment CheckAlignment() const { return FAlignment; }
  void SetCheckAlignment(TCheckAlignment value);
  int Options() const { return FOptions; }
  void SetOptions(int value);

 private:
  void Apply();
  TCheckAlignment FAlignment = caCenter;
  int FOptions = coMultiLine;
};

enum TRadioAlignment { raTop, raBottom, raCenter };
enum TRadioOption { roMultiLine = 1, roRightText = 2, roPushlike = 4 };
class TExtRadioButton : public QRadioButton {
  Q_OBJECT
 public:
  explicit TExtRadioButton(QWidget* parent = nullptr);
  TRadioAlignment CircleAlignment() const { return FAlignment; }
  void SetCircleAlignment(TRadioAlignment value);
  int Options() const { return FOptions; }
  void SetOptions(int value);

 private:
  void Apply();
  TRadioAlignment FAlignment = raCenter;
  int FOptions = roMultiLine;
};

// TSysLabel: a label that fills its area with its colour; ShowPath draws a path ellipsis without
// mnemonic characters; otherwise mnemonics are drawn (greyed when disabled). No auto-size.
class TSysLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TSysLabel(QWidget* parent = nullptr);
  bool ShowPath() const { return FShowPath; }
  void SetShowPath(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool FShowPath = false;
};

// TNFComboBox: items are drawn without a focus rectangle.
class TNFComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TNFComboBox(QWidget* parent = nullptr);
  bool DrawingCollapsed() const { return FDrawingCollapsed; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool FDrawingCollapsed = false;
};

// TExtTrackBar: a horizontal or vertical track bar that can show a selection range.
class TExtTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TExtTrackBar(QWidget* parent = nullptr);
  bool EnableSelection() const { return FEnableSelection; }
  void SetEnableSelection(bool value);
  int SelStart() const { return FSelStart; }
  void SetSelStart(int value);
  int SelEnd() const { return FSelEnd; }
  void SetSelEnd(int value);
  // Whether a selection range is shown (enabled, and SelStart or SelEnd not 0).
  bool HasSelection() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool FEnableSelection = false;
  int FSelStart = 0;
  int FSelEnd = 0;
};

// TChart3DPie: a pie with depth of Value out of Maximum, the used part from the left point
// clockwise.
class TChart3DPie : public QWidget {
  Q_OBJECT
 public:
  explicit TChart3DPie(QWidget* parent = nullptr);
  double Value() const { return FValue; }
  void SetValue(double value);  // negative values are ignored
  double Maximum() const { return FMaximum; }
  void SetMaximum(double value);  // values below 1 are ignored
  int Depth() const { return FDepth; }
  void SetDepth(int value);  // negative values are ignored
  QColor UsedColor = Qt::blue, UsedShadowColor = QColor(0, 0, 128), FreeColor = Qt::magenta,
         FreeShadowColor = QColor(128, 0, 128), LineColor = Qt::black;
  // The pie as painted at a size (for tests and printing).
  QImage Render(QSize size) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override { return QSize(135, 75); }

 private:
  double FValue = 80;
  double FMaximum = 100;
  int FDepth = 10;
};

// TStatusPanelText: a text panel of a status bar, never narrower than its panel width and as wide
// as its text where the bar has room. Where the room is less, the text shown ends in "..." and the
// whole text is the panel's tool tip.
class TStatusPanelText : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusPanelText(int panelWidth, QWidget* parent = nullptr);
  QString text() const { return FText; }
  void setText(const QString& text);
  // What the panel shows now: the whole text, or its start and the ellipsis.
  QString ShownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateToolTip();
  QString FText;
  int FPanelWidth;
};
