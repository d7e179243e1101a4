// Graphic objects of a label view and their lists.
//
// Positions and sizes are integers in tenths of a millimetre from the top-left corner of the
// view's page. Each list carries the conversion state of the view that shows it (scales, page
// offsets, font scale, target painter, pixels per inch, subsidiary lines); objects convert and
// paint through it. The "GRL" stream is the list's file form: it is read whole into a scratch
// list first and only then appended, so a damaged stream leaves the list as it was.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "label/objects/LabelStream.h"

class QPainter;
class TGraphicObjectList;

// Windows colour values as files carry them: 0x00BBGGRR, or a system colour 0x800000nn.
QColor ColorFromWin(std::int32_t color);
std::int32_t ColorToWin(const QColor& color);

// The font record of a text (44 bytes in a file).
struct TLabelFont {
  enum : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
  std::int32_t Color = 0;
  std::int32_t Size = 10;      // points
  std::uint8_t Pitch = 0;      // 0 default, 1 variable, 2 fixed
  std::uint8_t Style = 0;      // fs* bits
  std::string Name = "Arial";  // 8-bit face name, at most 31 bytes in a file

  static constexpr std::size_t kRecordSize = 44;
  void Write(TLabelWriter& w) const;
  static TLabelFont Read(TLabelReader& r);
  // The font for a device: Size scaled by FontScale (rounded) at PixelsPerInch.
  QFont ToQFont(double fontScale, int pixelsPerInch) const;
  bool operator==(const TLabelFont&) const = default;
};

struct TLabelBrush {
  std::int32_t Color = 0xFFFFFF;  // white
  std::uint8_t Style = 0;         // 0 solid, 1 clear, 2..7 hatches
  static constexpr std::size_t kRecordSize = 8;
  void Write(TLabelWriter& w) const;
  static TLabelBrush Read(TLabelReader& r);
  bool operator==(const TLabelBrush&) const = default;
};

struct TLabelPen {
  std::int32_t Color = 0;   // black
  std::int32_t Width = 1;   // pixels
  std::uint8_t Style = 0;   // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 clear, 6 inside frame
  std::uint8_t Mode = 4;    // 4 copy; 3 not; the rest as the raster operations of the class library
  static constexpr std::size_t kRecordSize = 12;
  void Write(TLabelWriter& w) const;
  static TLabelPen Read(TLabelReader& r);
  bool operator==(const TLabelPen&) const = default;
};

// The conversion state of the view that shows a list.
struct TLabelConversion {
  double sx = 96 / 2.54 / 100;  // device pixels per tenth of a millimetre, zoom included
  double sy = 96 / 2.54 / 100;
  std::int32_t ox = 100;        // page offsets, tenths of a millimetre
  std::int32_t oy = 100;
  double FontScale = 1.0;       // the view's zoom
  int PixelsPerInchX = 96;
  int PixelsPerInchY = 96;      // fonts of new texts and font sizes on the target
  bool SubsidiaryLines = true;  // subsidiary lines are drawn
  QPainter* Canvas = nullptr;   // the target while painting or printing
  QPoint Origin;                // the view's position in its window (for repaint requests)
};

// Rounding of the class library: to the nearest integer, halves to even.
std::int32_t RoundEven(double v);

// Dialog sides of the object property forms. Each form kind implements the interfaces of its
// object kind; objects fill and read them through ShowInForm / ApplyForm.
class IGraphicPropForm {
 public:
  virtual ~IGraphicPropForm() = default;
  virtual bool Execute() = 0;  // modal; true on OK
  virtual void SetSizeAndPosition(double left, double top, double width, double height) = 0;  // cm
  virtual double LeftValue() const = 0;
  virtual double TopValue() const = 0;
  virtual double WidthValue() const = 0;
  virtual double HeightValue() const = 0;
};
class ITextPropForm : public virtual IGraphicPropForm {
 public:
  virtual void SetText(const std::string& bytes) = 0;
  virtual std::string Text() const = 0;
  virtual void SetLabelFont(const TLabelFont& font) = 0;
  virtual TLabelFont LabelFont() const = 0;
};
class IRoundTextPropForm : public virtual ITextPropForm {
 public:
  virtual void SetWheel(int value) = 0;  // -360..0
  virtual int Wheel() const = 0;
  virtual void SetClockwise(bool clockwise) = 0;
  virtual bool Clockwise() const = 0;
};
class IShapePropForm : public virtual IGraphicPropForm {
 public:
  virtual void SetLabelBrush(const TLabelBrush& brush) = 0;
  virtual void SetLabelPen(const TLabelPen& pen) = 0;
  virtual TLabelBrush LabelBrush() const = 0;
  virtual TLabelPen LabelPen() const = 0;
  virtual void SetPreviewKind(int kind) = 0;  // 0 rectangle, 1 rounded rectangle, 2 ellipse
};
class IImagePropForm : public virtual IGraphicPropForm {
 public:
  // The picture as a bitmap record's bytes; assigned false for no picture.
  virtual void SetPicture(bool assigned, const std::vector<std::uint8_t>& bitmap) = 0;
  virtual bool PictureAssigned() const = 0;
  virtual std::vector<std::uint8_t> Picture() const = 0;
};

class TGraphicObject;
// Makes the property dialog of an object's kind (class index 1..4; 0 the base form). Installed
// by the forms library; without it EditProperties raises.
using TPropFormFactory = std::function<std::unique_ptr<IGraphicPropForm>(int classIndex)>;
void SetPropFormFactory(TPropFormFactory factory);

class TGraphicObject {
 public:
  enum : std::uint8_t {
    gfSelectable = 0x01, gfSelected = 0x08, gfVisible = 0x10, gfSubsidiary = 0x20, gfNotStored = 0x40
  };
  explicit TGraphicObject(TGraphicObjectList* list);
  virtual ~TGraphicObject();
  TGraphicObject(const TGraphicObject&) = delete;
  TGraphicObject& operator=(const TGraphicObject&) = delete;

  // Class index in the stream; -1 for kinds that are never written.
  virtual int ClassIndex() const { return 0; }

  // The dialog of the object's kind (by its class index; a track line takes the text dialog).
  virtual std::unique_ptr<IGraphicPropForm> CreatePropForm() const;
  virtual void ShowInForm(IGraphicPropForm& form) const;
  virtual void ApplyForm(const IGraphicPropForm& form);
  virtual void BoundsChanged() {}
  virtual void ZoomChanged(double) {}
  virtual void WriteToStream(TLabelWriter& w) const;
  virtual void ReadFromStream(TLabelReader& r);
  virtual void Paint() {}
  // The dialog, modally; true when it was closed with OK and applied.
  bool EditProperties();

  void Delete();  // the view selects nothing, the area is repainted, the object destroyed
  void SendToBack();
  void BringToFront();
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  void SetLeft(std::int32_t v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(std::int32_t v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(std::int32_t v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(std::int32_t v) { SetBounds(FLeft, FTop, FWidth, v); }
  QRect GetScreenRect() const;
  void SetScreenRect(const QRect& r);
  bool HitTest(const QPoint& p) const;
  int HandleAt(const QPoint& p) const;  // 1..8, 9 on none
  QRect HandleRect(int handle) const;
  void DrawHandles();
  void Invalidate() const;

  TGraphicObjectList* List() const { return FList; }
  std::uint8_t Flags = gfSelectable | gfVisible;
  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }

 protected:
  const TLabelConversion& View() const;
  void WriteBase(TLabelWriter& w) const;
  void ReadBase(TLabelReader& r);

  std::int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;

 private:
  friend class TGraphicObjectList;
  TGraphicObjectList* FList;
};

class TGraphicText : public TGraphicObject {
 public:
  explicit TGraphicText(TGraphicObjectList* list);
  int ClassIndex() const override { return 1; }
  void ShowInForm(IGraphicPropForm& form) const override;
  void ApplyForm(const IGraphicPropForm& form) override;
  void WriteToStream(TLabelWriter& w) const override;
  void ReadFromStream(TLabelReader& r) override;
  void Paint() override;

  virtual void SetText(const std::string& bytes);
  void SetFont(const TLabelFont& font);
  void SetAngle(std::int32_t degrees);
  void SetAlignment(std::uint8_t alignment);
  void FitToText();

  const std::string& Text() const { return FText; }  // 8-bit bytes as stored
  QString DisplayText() const;
  const TLabelFont& Font() const { return FFont; }
  std::int32_t Angle() const { return FAngle; }
  std::uint8_t Alignment() const { return FAlignment; }

  std::uint8_t Edited = 0;           // not stored
  std::int32_t BoundField = 0;       // 0 none, 1 title, 2 performer, 3 track line, 4 spine, 5 folder
  const void* BoundObject = nullptr; // set by callers, not stored

 protected:
  void WriteText(TLabelWriter& w) const;
  void ReadText(TLabelReader& r);
  void ApplyTextForm(const ITextPropForm& form);
  // Paints the text in rect r (device pixels) with the object's font, rotated by its angle.
  void PaintTextIn(QPainter& p, const QRect& r, const QString& text, std::uint8_t alignment, std::int32_t angle) const;
  QFont ScaledFont() const;

  std::string FText;
  TLabelFont FFont;
  std::int32_t FAngle = 0;
  std::uint8_t FAlignment = 0;  // 0 left, 1 right, 2 centred
};

// A track line: a title with a right-aligned second text in the same box. Never stored.
class TSplitGraphicText : public TGraphicText {
 public:
  using TGraphicText::TGraphicText;
  int ClassIndex() const override { return -1; }
  void Paint() override;
  void SetRightText(const std::string& bytes);
  const std::string& RightText() const { return FRightText; }

 private:
  std::string FRightText;
};

class TGraphicRoundText : public TGraphicText {
 public:
  explicit TGraphicRoundText(TGraphicObjectList* list);
  int ClassIndex() const override { return 4; }
  void ShowInForm(IGraphicPropForm& form) const override;
  void ApplyForm(const IGraphicPropForm& form) override;
  void WriteToStream(TLabelWriter& w) const override;
  void ReadFromStream(TLabelReader& r) override;
  void Paint() override;
  void SetText(const std::string& bytes) override;  // no fitting

  std::int32_t StartAngle = 45;
  std::int32_t Radius = 120;  // pixels; recomputed at every paint
  std::uint8_t ClockWise = 1;
};

class TGraphicShape : public TGraphicObject {
 public:
  explicit TGraphicShape(TGraphicObjectList* list);
  int ClassIndex() const override { return 3; }
  void ShowInForm(IGraphicPropForm& form) const override;
  void ApplyForm(const IGraphicPropForm& form) override;
  void WriteToStream(TLabelWriter& w) const override;
  void ReadFromStream(TLabelReader& r) override;
  void Paint() override;
  void SetKind(std::uint8_t kind);
  std::uint8_t Kind() const { return FKind; }

  TLabelPen Pen;
  TLabelBrush Brush;

 private:
  std::uint8_t FKind = 0;  // 0 rectangle, 1 rounded rectangle, 2 ellipse, 3 vertical line, 4 horizontal line
};

class TGraphicImage : public TGraphicObject {
 public:
  explicit TGraphicImage(TGraphicObjectList* list);
  int ClassIndex() const override { return 2; }
  void ShowInForm(IGraphicPropForm& form) const override;
  void ApplyForm(const IGraphicPropForm& form) override;
  void WriteToStream(TLabelWriter& w) const override;
  void ReadFromStream(TLabelReader& r) override;
  void Paint() override;

  // The picture is kept as a Windows bitmap file, as the stream holds it.
  bool PictureAssigned() const { return FAssigned; }
  const std::vector<std::uint8_t>& Bitmap() const { return FBitmap; }
  void SetBitmap(std::vector<std::uint8_t> bmp);
  void ClearPicture();
  // Any picture Qt's image readers know (BMP, JPEG, PNG, ...); raises Exception when unreadable.
  void LoadPictureFile(const std::string& path);
  QImage Image() const;

 private:
  bool FAssigned = false;
  std::vector<std::uint8_t> FBitmap;
  mutable QImage FDecoded;
  mutable bool FDecodedValid = false;
};

// A Windows bitmap file of an image.
std::vector<std::uint8_t> BitmapFileOf(const QImage& image);

class TGraphicObjectList {
 public:
  TGraphicObjectList() = default;
  ~TGraphicObjectList();
  TGraphicObjectList(const TGraphicObjectList&) = delete;
  TGraphicObjectList& operator=(const TGraphicObjectList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TGraphicObject* Items(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  int IndexOf(const TGraphicObject* obj) const;

  void PaintAll();
  void SaveToStream(TLabelWriter& w) const;
  // Appends the stream's objects; a damaged stream raises EGraphicListError and adds nothing.
  void LoadFromStream(TLabelReader& r);
  // Moves every object of From to the end of this list (From's version comes along).
  void TakeAll(TGraphicObjectList& from);

  std::uint16_t Version = 0;
  TLabelConversion View;
  // Repaint requests (device pixels of the window), and the view's "select nothing" when an
  // object is deleted. Set by the view that shows the list.
  std::function<void(const QRect&)> OnInvalidate;
  std::function<void(TGraphicObject*)> OnObjectDeleting;

  static constexpr int kMaxVersion = 3;

 private:
  friend class TGraphicObject;
  void Add(TGraphicObject* obj) { FItems.push_back(obj); }
  void Remove(TGraphicObject* obj);
  void Move(TGraphicObject* obj, bool toFront);
  std::vector<TGraphicObject*> FItems;
};

// Creates the object of a class index on a list (0..4), raises EGraphicListError otherwise.
TGraphicObject* CreateGraphicObject(int classIndex, TGraphicObjectList* list);
