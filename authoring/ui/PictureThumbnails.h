// The picture views of an album: reading a picture safely (a header check and a bound on what
// its pixels may take before anything is decoded), the thumbnail cache, and the two models the
// main window shows an album through: the picture list (a table with one row per picture of the
// album) and the thumbnails (one icon per picture that can be read).
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

#include "authoring/core/VideoCD.h"

namespace orv::authoring::ui {

// Pictures whose pixels would take more than this are refused before decoding (a hostile header
// may claim any size; 12-megapixel camera pictures take 48 MB).
constexpr qint64 kMaxPictureBytes = qint64(512) * 1024 * 1024;

// Whether the file is a picture we can read: its content is one of the readable formats (or,
// failing that, its extension names one) and its header gives a size whose pixels stay within
// kMaxPictureBytes. The reason when not.
bool IsReadablePicture(const QString& path, QString* reason = nullptr);

// Reads a picture; when fitInto is valid it is read scaled to fit that box (keeping its aspect),
// which decoders such as JPEG do without decoding the whole picture. A null image, with the
// reason, for a file that is no readable picture, too large or truncated.
QImage ReadPicture(const QString& path, QSize fitInto = {}, QString* reason = nullptr);

// The picture dialogues' filter ("Pictures|*.png;*.PNG;...") of the formats we read.
QString PictureFileFilter();

// Thumbnails by file: remembered with the file's size and time, so a changed file is read again.
class TThumbnailCache {
 public:
  explicit TThumbnailCache(QSize size = QSize(120, 90)) : FSize(size) {}
  QSize Size() const { return FSize; }
  // The thumbnail; a null image when the file cannot be read.
  QImage Thumbnail(const QString& path);
  void Clear() { FCache.clear(); }
  int Count() const { return static_cast<int>(FCache.size()); }
  // How often a file was decoded (for tests of the cache).
  int Decodes() const { return FDecodes; }

 private:
  struct TEntry {
    qint64 Size = 0;
    qint64 Time = 0;
    QImage Image;
  };
  QSize FSize;
  QHash<QString, TEntry> FCache;
  int FDecodes = 0;
};

// The picture list of one album (owner data: rows are made from the album when shown).
class TPictureListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // The album shown (null: none); the model resets.
  void SetAlbum(const TAlbumObject* album);
  const TAlbumObject* Album() const { return FAlbum; }
  void Refresh();
  TImageObject* PictureAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

 private:
  const TAlbumObject* FAlbum = nullptr;
};

// The thumbnails of one album: one row for each of its pictures that can be read, in album order;
// each row knows its picture.
class TThumbnailModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TThumbnailModel(TThumbnailCache& cache, QObject* parent = nullptr)
      : QAbstractListModel(parent), FCache(cache) {}
  // Fills the rows from the album (null: empty).
  void Reload(const TAlbumObject* album);
  TImageObject* PictureAt(int row) const;
  // The row of a picture, -1 when it has none.
  int RowOf(const TImageObject* picture) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  TThumbnailCache& FCache;
  std::vector<TImageObject*> FPictures;
};

// The rule for Move up and Move down of a picture at `index` among `count`: the first of two or
// more moves only down, the last only up, any other (a middle one or the only one) both ways
// exactly when there are more than two.
struct TMoveRule {
  bool Up = false;
  bool Down = false;
};
TMoveRule PictureMoveRule(int count, int index);

}  // namespace orv::authoring::ui
