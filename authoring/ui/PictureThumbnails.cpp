/*
 * Reads picture files and presents an album's pictures to Qt views, as a table of details and as a
 * strip of thumbnails. A file passes a header check before its pixels are decoded, and the same
 * reader then goes on to decode it. The table takes its rows straight from the album, while the
 * thumbnail model keeps its own list of the pictures that passed the check, so it must be reloaded
 * when the album changes. Thumbnails are decoded when a view asks for a row's icon and are then
 * kept in a cache that the model refers to but does not own.
 */
#include "authoring/ui/PictureThumbnails.h"

#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include "authoring/core/DiskUtil.h"

namespace orv::authoring::ui {

namespace {

// Opens a reader on the file by its content first; a file whose content names no format is
// tried by its extension.
bool OpenReader(QImageReader& reader, const QString& path) {
  reader.setFileName(path);
  reader.setDecideFormatFromContent(true);
  if (reader.canRead()) return true;
  // Setting the name again gives the reader a fresh file device, so the second try does not start
  // from what the first one left behind.
  reader.setFileName(path);
  reader.setDecideFormatFromContent(false);
  return reader.canRead();
}

// On success the reader stays set up on the file, ready for the caller to read from, and reason is
// left untouched.
bool CheckHeader(QImageReader& reader, const QString& path, QString* reason) {
  const auto fail = [&](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  if (!QFileInfo(path).isFile()) return fail(QStringLiteral("The file does not exist."));
  if (!OpenReader(reader, path)) return fail(QStringLiteral("The file is no picture that can be read."));
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return fail(QStringLiteral("The picture's size cannot be read."));
  // Counted in 64 bits at four bytes a pixel, so large sides cannot overflow int: 12000 x 12000
  // comes to 576,000,000 bytes, above the limit of 536,870,912, and is refused. The full size
  // counts even when a small scaled picture is wanted.
  if (qint64(size.width()) * size.height() * 4 > kMaxPictureBytes)
    return fail(QStringLiteral("The picture of %1 x %2 pixels is too large.").arg(size.width()).arg(size.height()));
  return true;
}

}  // namespace

bool IsReadablePicture(const QString& path, QString* reason) {
  QImageReader reader;
  return CheckHeader(reader, path, reason);
}

QImage ReadPicture(const QString& path, QSize fitInto, QString* reason) {
  QImageReader reader;
  if (!CheckHeader(reader, path, reason)) return {};
  reader.setAutoTransform(true);
  if (fitInto.isValid() && !fitInto.isEmpty()) {
    const QSize full = reader.size();
    // Only shrinks; a smaller picture keeps its size. The lower bound of 1 x 1 matters for extreme
    // shapes: 10000 x 10 fitted into 120 x 90 would otherwise get a height of 0.
    if (full.width() > fitInto.width() || full.height() > fitInto.height())
      reader.setScaledSize(full.scaled(fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull() && reason)
    *reason = QStringLiteral("The picture cannot be read: %1").arg(reader.errorString());
  return image;
}

QString PictureFileFilter() {
  QStringList patterns;
  for (const QByteArray& f : QImageReader::supportedImageFormats())
    patterns << QStringLiteral("*.") + QString::fromLatin1(f) << QStringLiteral("*.") + QString::fromLatin1(f).toUpper();
  return QStringLiteral("Pictures|") + patterns.join(QLatin1Char(';'));
}

// An entry holds only while both size and time match the file. Null images are stored too, so an
// unreadable file is not tried again until it changes. Entries of deleted files stay until Clear.
QImage TThumbnailCache::Thumbnail(const QString& path) {
  const QFileInfo fi(path);
  const qint64 size = fi.size(), time = fi.lastModified().toMSecsSinceEpoch();
  auto it = FCache.find(path);
  if (it != FCache.end() && it->Size == size && it->Time == time) return it->Image;
  ++FDecodes;
  QImage image = ReadPicture(path, FSize);
  // The reader turns the picture after scaling it, so a camera picture stored as 4000 x 3000 with
  // a quarter turn arrives as 90 x 120, too tall for a 120 x 90 box, and is scaled once more.
  if (!image.isNull() && (image.width() > FSize.width() || image.height() > FSize.height()))
    image = image.scaled(FSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  FCache.insert(path, TEntry{size, time, image});
  return image;
}

// ---- picture list

void TPictureListModel::SetAlbum(const TAlbumObject* album) {
  beginResetModel();
  // The album is borrowed, not owned: set another one or null before it is destroyed.
  FAlbum = album;
  endResetModel();
}

void TPictureListModel::Refresh() {
  // Rows are read live from the album, so views learn of added, removed or changed pictures only
  // through this reset.
  beginResetModel();
  endResetModel();
}

TImageObject* TPictureListModel::PictureAt(int row) const {
  if (!FAlbum || row < 0 || row >= static_cast<int>(FAlbum->Items.size())) return nullptr;
  return FAlbum->Items[static_cast<std::size_t>(row)].get();
}

int TPictureListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !FAlbum ? 0 : static_cast<int>(FAlbum->Items.size());
}

int TPictureListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant TPictureListModel::data(const QModelIndex& index, int role) const {
  const TImageObject* p = PictureAt(index.row());
  if (!p) return {};
  if (role == Qt::DisplayRole) {
    // The column order must match kHeaders and the count in columnCount; height comes before
    // width.
    switch (index.column()) {
      case 0: return p->FileName;
      case 1: return FormatByteSize(p->FileSize);
      case 2: return p->DateText;
      case 3: return QString::number(p->PictureHeight) + QStringLiteral(" ") + QStringLiteral(" Pixel");
      case 4: return QString::number(p->PictureWidth) + QStringLiteral(" ") + QStringLiteral(" Pixel");
      case 5: return p->ColorsText + QStringLiteral(" ") + QStringLiteral(" Colors");
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && index.column() == 0) {
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(p->FilePath));
  }
  // Leaves columns 1, 3 and 4 right-aligned: size, height and width.
  if (role == Qt::TextAlignmentRole && index.column() >= 1 && index.column() <= 4 && index.column() != 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TPictureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[] = {"Name", "Size", "Modified", "Height", "Width", "Colors"};
  return section >= 0 && section < 6 ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

Qt::ItemFlags TPictureListModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the empty area outside the rows; drops are accepted there, not on
  // a row.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsDropEnabled;
}

// ---- thumbnails

void TThumbnailModel::Reload(const TAlbumObject* album) {
  beginResetModel();
  // The rows are plain pointers into the album, so they dangle once a picture is deleted, until
  // the next Reload. Unreadable pictures are skipped, so a row is not the place in the album: with
  // the second of three unreadable, the third is row 1.
  FPictures.clear();
  if (album)
    for (const auto& p : album->Items)
      if (IsReadablePicture(p->FilePath)) FPictures.push_back(p.get());
  endResetModel();
}

TImageObject* TThumbnailModel::PictureAt(int row) const {
  return row >= 0 && row < static_cast<int>(FPictures.size()) ? FPictures[static_cast<std::size_t>(row)] : nullptr;
}

int TThumbnailModel::RowOf(const TImageObject* picture) const {
  for (std::size_t i = 0; i < FPictures.size(); ++i)
    if (FPictures[i] == picture) return static_cast<int>(i);
  return -1;
}

int TThumbnailModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FPictures.size());
}

QVariant TThumbnailModel::data(const QModelIndex& index, int role) const {
  TImageObject* p = PictureAt(index.row());
  if (!p) return {};
  if (role == Qt::DisplayRole) return p->FileName;
  if (role == Qt::ToolTipRole) return p->FilePath;
  if (role == Qt::DecorationRole) {
    // Decoded only when the view shows the row; the cache keeps it afterwards.
    const QImage image = FCache.Thumbnail(p->FilePath);
    // The file may have become unreadable since Reload checked it.
    if (image.isNull()) return {};
    // Each icon gets the full box with the thumbnail centred, so rows line up whatever the shape:
    // one of 120 x 60 in a 120 x 90 box is drawn 15 pixels down.
    QPixmap box(FCache.Size());
    box.fill(Qt::transparent);
    QPixmap pix = QPixmap::fromImage(image);
    // The temporary painter ends with this statement, so painting on the box is finished before it
    // is returned.
    QPainter(&box).drawPixmap((box.width() - pix.width()) / 2, (box.height() - pix.height()) / 2, pix);
    return box;
  }
  return {};
}

Qt::ItemFlags TThumbnailModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsDropEnabled;
}

TMoveRule PictureMoveRule(int count, int index) {
  if (index < 0 || index >= count) return {};
  if (count >= 2 && index == 0) return {false, true};
  if (count >= 2 && index == count - 1) return {true, false};
  // Reached by a middle picture of three or more, which gets both ways, or by an only picture,
  // which gets neither.
  return {count > 2, count > 2};
}

}  // namespace orv::authoring::ui
