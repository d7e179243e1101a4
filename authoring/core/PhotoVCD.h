// The photo album disc builder: a Video CD 2.0 without video. Every photo becomes a segment still,
// every album gets menu pages of up to nine numbered thumbnails, one main menu lists the albums,
// and play lists link photos, pages and the main menu so that a player pages through them with
// its number, next, previous and return keys. The disc may also carry an HTML copy of the albums
// and the picture files themselves ("ORIGINAL").
//
// Screens are drawn with QPainter into 24-bit pictures of the still size of StillStandard and
// encoded through the still encoder library (libbmp2vcd.so, loaded by name). Fonts keep the names
// stored in the project; Qt substitutes a font that is not installed only when drawing.
//
// The control files, segment and track layout and the hand-over to discwright are the base
// class's (TVCDCreator); this class renders and encodes the stills, builds the play sequences and
// writes the HTML pages.
#pragma once

#include "authoring/core/VideoCD.h"
#include "authoring/core/Vcdutil.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFont;
class QPainter;
class TPhotoAlbum;
class TPhotoVCDCreator;

// The colour value that stands for "no transparent colour" (the picture is drawn opaque).
constexpr std::int32_t kNoTransparentColor = 0x1FFFFFFF;
// Colours are stored as the project file keeps them: 0x00BBGGRR.
QColor ColorFromStored(std::int32_t color);
// "#rrggbb" (lower-case hexadecimal) of a stored colour.
QString ColorToHtml(std::int32_t color);
// "font: [bold ][italic ]<points>pt <name>; color: #rrggbb;" (the name HTML-escaped).
QString FontToCss(const TFontData& font);
// The font to draw with: the stored name as the family (Qt substitutes a missing one), the size
// in pixels, weight and style.
QFont FontForDrawing(const TFontData& font);
// The size of a font in points (at 96 pixels an inch), from its stored height.
int FontPoints(const TFontData& font);

// Still sizes by standard: 0 352 x 288 (PAL), 1 352 x 240 (NTSC), 2 704 x 576 (PAL),
// 3 704 x 480 (NTSC); anything else is taken as 2.
QSize StillSize(int standard);

// Draws the picture centred in r, as large as fits, so that it looks undistorted when the whole
// picture the painter draws on is shown on a display of shape x (0: square pixels); r becomes
// the rectangle drawn.
void DrawFitted(QPainter& painter, const QImage& picture, QRect& r, double x);
// Multiplies every byte of the rectangle (clipped to the picture) by factor, rounded.
void DarkenRect(QImage& bitmap, QRect r, double factor);
// A soft shadow right of and below the picture's rectangle r, s pixels wide.
void DrawDropShadow(QImage& bitmap, const QRect& r, int s, double step);
// The picture of the given shape and thumbnail/large sizes of the HTML pages.
struct THtmlPictureSizes {
  QSize Large;
  QSize Thumbnail;
};
THtmlPictureSizes HtmlPictureSizes(QSize picture);
// Ends a still stream that lacks it with a sequence end code: the last video packet of each still
// stream (0xE1, 0xE2) in the last three sectors takes the code from the padding packet after it.
// Packets whose lengths do not fit their sector are left alone.
void PatchStillTail(QByteArray& stream);
// The text made safe for HTML text and attribute values.
QString HtmlEscape(const QString& text);

class EPhotoAlbumError : public Exception {
 public:
  using Exception::Exception;
};

// One still: a photo of an album or a menu screen.
class TPhotoAlbumItem : public TVCDSegment {
 public:
  TPhotoAlbumItem();
  ~TPhotoAlbumItem() override;

  bool IsMenuStill = false;            // a main menu or album page, not a photo
  TPhotoAlbum* OwnerAlbum = nullptr;   // the album that made the item
  std::unique_ptr<QImage> LoadedPicture;  // present between LoadPicture/SetPicture and FreePicture
  QString PictureFile;
  bool Encoded = false;                // the segment file has been written
  bool StretchOverlay = false;         // the overlay picture is stretched over the photo
  std::int32_t TextTop = -20;
  std::int32_t TextLeft = 20;
  std::int32_t OverlayTop = 0;
  std::int32_t OverlayLeft = 0;
  QString OverlayPicture;
  QString OverlayText;                 // lines separated by line feeds
  std::uint8_t TextAlignment = 0;      // 0 left, 1 right, 2 centred
  TFontData TextFont;                  // Arial, 20 point, white, bold
  std::int32_t OverlayTransparentColor = kNoTransparentColor;

  // The still's picture (24 bits, the still size of the builder's standard).
  QImage RenderStill() const;
  // Writes the segment file (WorkFolder/FileName) through the still encoder; raises
  // EPhotoAlbumError with the encoder's text when it fails.
  void EncodeStill();
  void SetPicture(const QImage& picture);
  // Loads PictureFile (raises EPictureError when it cannot be read); while the builder's
  // EncodeOnLoad is set the still is encoded once.
  void LoadPicture();
  void FreePicture();
  void SetTextFont(const TFontData& font) { TextFont = font; }

  TPhotoVCDCreator& Builder() const;
};

class TPhotoAlbum {
 public:
  explicit TPhotoAlbum(TPhotoVCDCreator& builder);
  ~TPhotoAlbum();

  std::int32_t PageColor = 0x808080;
  QString PageBackPicture;
  std::uint8_t PageBackLayout = 0;  // 0 centred at natural size, 1 fitted keeping its shape, 2 stretched
  TVCDSelectionList* FirstMenuPage = nullptr;
  QString NextPicture, PreviousPicture, ReturnPicture;  // the return picture is not drawn
  TPhotoAlbumItem* CoverItem = nullptr;
  TFontData NumbersFont;                    // Verdana, 20 point, bold, white
  std::vector<TPhotoAlbumItem*> Photos;     // owned by the builder's Segments
  std::vector<std::optional<QImage>> MenuPages;  // rendered on first use
  QString AlbumTitle;
  TPhotoVCDCreator* OwnerBuilder = nullptr;
  std::int16_t WaitTime = -1;               // seconds each photo is shown (-1: until a key)
  TFontData TitleFont;                      // Verdana, 9 point, bold
  std::int32_t TransparentColor = kNoTransparentColor;  // of the navigation pictures

  TPhotoAlbumItem* AddPicture(const QString& fileName);
  TPhotoAlbumItem* GetItem(int index) const { return Photos.at(static_cast<std::size_t>(index)); }
  int ItemCount() const { return static_cast<int>(Photos.size()); }
  int GetMenuPageCount() const { return static_cast<int>(MenuPages.size()); }
  // The page's picture, rendered first when missing (the page list is made when empty).
  const QImage& GetMenuPage(int index);
  void SetCoverItem(TPhotoAlbumItem* item) { CoverItem = item; }
  void SetTitleFont(const TFontData& font) { TitleFont = font; }

  // -1: forgets the pages and makes ceil(items / 9) empty entries; else renders page index.
  void RenderMenuPage(int index);
  void BuildMenus();
  // Writes the album page, the photo pages and their pictures; coverText takes the cover's
  // thumbnail element.
  void WriteHtmlPages(const QString& folder, int albumIndex, QString& coverText);
};

class TPhotoVCDCreator : public TVCDCreator {
 public:
  TPhotoVCDCreator();
  ~TPhotoVCDCreator() override;

  std::vector<std::unique_ptr<TPhotoAlbum>> PhotoAlbums;
  std::int32_t MenuBackColor = 0xFFFFFF;
  QString MenuBackPicture;
  std::uint8_t MenuBackLayout = 0;
  QString TitleText;
  TFontData FooterTextFont;
  QString FooterText;
  std::uint8_t StillStandard = 2;  // see StillSize
  TFontData AlbumListFont;         // Verdana, 12 point, white
  TVCDSelectionList* MainMenu = nullptr;
  std::unique_ptr<TPhotoAlbum> MenuAlbum;  // makes the menu screens' stills; not on the disc
  std::optional<QImage> MainMenuBitmap;
  TFontData LinkFont;
  // Progress: text, item number, cancel flag (set it to cancel), count.
  std::function<void(const QString& text, int item, bool& cancel, int count)> OnProgress;
  bool Overscan = false;           // photos keep 50 pixels left and right, 30 top and bottom free
  std::int32_t ShadowSize = 15;
  TFontData TitleTextFont;         // Verdana, 24 point, black
  bool EncodeOnLoad = false;
  double AspectFactor = 4.0 / 3.0;
  bool CopyPictures = false;
  TVCDFSFolder* OriginalFolder = nullptr;
  TVCDFSFolder* HtmlFolder = nullptr;
  bool CancelRequested = false;
  bool MakeHtml = false;
  // Where blank.mpg and the navigation pictures are found (default: the program's data folder,
  // share/orv/album beside the program's folder).
  QString ResourceFolder;
  // The "Previous", "Next" and "Return" texts of the HTML pages.
  QString TextPrevious = QStringLiteral("Previous"), TextNext = QStringLiteral("Next"), TextReturn = QStringLiteral("Return");

  TPhotoAlbum* AddAlbum();
  TPhotoAlbum* GetAlbum(int index) const { return PhotoAlbums.at(static_cast<std::size_t>(index)).get(); }
  int AlbumCount() const { return static_cast<int>(PhotoAlbums.size()); }
  const QImage& GetMainMenuBitmap();
  void RenderMainMenu();
  void WriteHtml(const QString& folder);
  void DeleteFiles() override;
  // Renders, encodes and writes everything into WorkFolder; raises EUserBreak when cancelled,
  // EPhotoAlbumError/EPictureError/EVCDWriterError on failures. Afterwards CreateProject hands
  // the disc to discwright, or DeleteFiles removes what was written.
  void WriteVCDFiles() override;
  void SetFooterFont(const TFontData& f) { FooterTextFont = f; }
  void SetItemsFont(const TFontData& f) { AlbumListFont = f; }
  void SetLinksFont(const TFontData& f) { LinkFont = f; }
  void SetDiscTitleFont(const TFontData& f) { TitleTextFont = f; }
  void DoProgress(const QString& text, int item, bool& cancel, int count);

  // The still size of StillStandard.
  QSize StillPictureSize() const { return StillSize(StillStandard); }
  // The bytes the build needs in the work folder (estimate) and what is free there.
  std::int64_t EstimatedBytes() const;
  // The files written besides the control files (segments, HTML and copies), for DeleteFiles.
  std::vector<QString> WrittenFiles;

 private:
  // A menu still of the picture, encoded at once.
  TPhotoAlbumItem* MakeMenuStill(const QImage& screen);
};

// The display time of a photo from a project's ItemDisplayTime t: 0 gives 5000 seconds (written
// as "wait for a key"), 1 to 60 seconds t, 61 to 254 60 + 10 x (t - 60) seconds; 255 and values
// outside keep the album's default (nullopt).
std::optional<std::int16_t> AlbumWaitTime(std::int32_t itemDisplayTime);
// Background layouts are stored mirrored in the project (0 stretched, 1 fitted, 2 centred): the
// builder's layout of a stored one.
std::uint8_t BuilderBackLayout(std::int32_t storedLayout);
