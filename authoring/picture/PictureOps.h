// The picture library of the album editor: operations on a picture in memory (QImage) and a
// picture being edited with its undo states. Operations return a new picture and leave their
// argument alone; TEditedPicture applies them with an undo state each.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace orv::picture {

// Pictures are read with this allocation limit (megabytes of decoded pixels); a larger picture
// is not read.
constexpr int kReadLimitMB = 512;

// Reads a picture file; a null picture (with the reason in error) when it cannot be read, is
// truncated, or is larger than the limit.
QImage ReadPicture(const QString& path, QString* error = nullptr);
// Why a picture file is not whole, where its bytes tell it (a JPEG that ends before its end of
// image: the decoder fills the rest with grey and only warns); empty when nothing is missing.
QString PictureFileCutOff(const QString& path);

// Holds back, while it lives, the warnings Qt's picture readers print on their own (they name no
// file: "Corrupt JPEG data: premature end of data segment"); other messages pass as they come.
// Release() lets what was held through as it came, for a picture that is then taken; what is not
// released is dropped at the end, for a picture the caller names itself as not taken. One at a
// time; only the messages of the thread that made it are held.
class TPictureReaderWarnings {
 public:
  TPictureReaderWarnings();
  ~TPictureReaderWarnings();
  TPictureReaderWarnings(const TPictureReaderWarnings&) = delete;
  TPictureReaderWarnings& operator=(const TPictureReaderWarnings&) = delete;
  void Release();

 private:
  bool FInner = false;
};

// The extensions (upper case, with the dot) of the formats this system writes.
QStringList WritableExtensions();
// The path an edited picture is saved under: its own when its format can be written, else the
// same name with ".JPG".
QString SavePathFor(const QString& path);
// Writes the picture in the format of the path's extension; false with the reason in error.
bool WritePicture(const QImage& picture, const QString& path, QString* error = nullptr);

// Hidden text: bytes kept in the lowest bit of the red, green and blue values of the pixels
// (row by row from the top left, 3 bits a pixel): the tag "ORVH", the text's length (32 bits,
// low byte first), then the text. It changes no pixel by more than one step of one channel, and
// survives formats that keep every pixel (PNG, BMP, TIFF); JPEG compression or a colour
// reduction destroys it.
// The bytes of text a picture can hold (0 for a picture too small for the tag and length).
int HiddenTextSpace(const QImage& picture);
// The picture with the text hidden in it (32 bits a pixel); a null picture when the text does
// not fit.
QImage WriteHiddenText(const QImage& picture, const QByteArray& text);
// The text hidden in the picture; empty when it holds none (no tag, or a length beyond it).
QByteArray ReadHiddenText(const QImage& picture);

// The picture inside the rectangle (clipped to it); the picture itself for an empty rectangle.
QImage Crop(const QImage& picture, const QRect& r);
QImage FlipHorizontal(const QImage& picture);
QImage FlipVertical(const QImage& picture);
QImage Negative(const QImage& picture);
// The number of different colours (alpha ignored).
int CountColors(const QImage& picture);
// The picture in at most `colors` colours (2 to 256; 0 or less leaves it as it is; more than 256
// gives true colour), shown as a 24-bit picture again.
QImage ReduceColors(const QImage& picture, int colors);
QImage GrayScale(const QImage& picture);
// Black and white by a threshold on the grey value (0 to 255).
QImage BlackAndWhite(const QImage& picture, int threshold = 128);
// The picture in 256 colours (a palette picture) or in 24-bit colour.
QImage Convert256(const QImage& picture);
QImage ConvertTrueColor(const QImage& picture);
// Rotated counter-clockwise by angle degrees onto a canvas that holds it whole, the corners filled
// with the background; antialiased: smooth edges and filtered pixels. Multiples of 90 degrees
// turn exactly.
QImage Rotate(const QImage& picture, double angle, bool antialias, const QColor& background = Qt::black);
// The second picture stretched over the first and mixed in at percent (0: the first picture
// unchanged, 100: the second).
QImage Merge(const QImage& picture, const QImage& other, int percent);
// The canvas made width x height (anchored at the top left); new space takes the background.
// Sizes below 1 leave the picture unchanged.
QImage CanvasSize(const QImage& picture, QSize size, const QColor& background = Qt::white);
// Resampled to the size with a filter: 0 none (nearest pixel), 1 "Triangle", 2 "Hermite",
// 3 "Bell", 4 "BSpline", 5 "Lanczos3", 6 "Mitchell". A side of -1 keeps the aspect ratio (only
// when the picture's own sides are above 0). Sizes that are not above 0 leave it unchanged.
QImage Resample(const QImage& picture, QSize size, int filter);
// The filter names of the editor's lists, by index.
QStringList FilterNames();
// A new picture of the same size filled with the background.
QImage Clear(const QImage& picture, const QColor& background = Qt::white);

// Counts of pixels by value, per channel and of the grey value.
struct THistogram {
  std::array<std::int64_t, 256> Red{}, Green{}, Blue{}, Gray{};
};
THistogram Histogram(const QImage& picture);

// The magic wand: the pixels connected to the seed whose colour lies within tolerance (per
// channel) of the seed's, as a mask (Format_Grayscale8: 255 inside, 0 outside).
QImage MagicWand(const QImage& picture, QPoint seed, int tolerance);

// A picture being edited: the current picture and the states to go back to.
class TEditedPicture {
 public:
  TEditedPicture() = default;
  explicit TEditedPicture(QImage picture) : Picture(std::move(picture)) {}

  QImage Picture;
  // Keeps the current picture as the state Undo returns to (at most kUndoDepth states).
  void SaveUndo();
  bool CanUndo() const { return !FUndo.empty(); }
  // Back to the last saved state; false when there is none.
  bool Undo();
  void ClearUndo() { FUndo.clear(); }
  // Saves an undo state and replaces the picture by the result of the operation.
  template <typename F>
  void Apply(F&& operation) {
    SaveUndo();
    Picture = operation(Picture);
  }
  static constexpr std::size_t kUndoDepth = 16;

 private:
  std::vector<QImage> FUndo;
};

}  // namespace orv::picture
