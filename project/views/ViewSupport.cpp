#include "project/views/ViewSupport.h"

#include <QApplication>
#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QLocale>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <exception>
#include <optional>
#include <typeinfo>

#include "base/tools/DWRUtil.h"
#include "base/tools/DateTime.h"
#include "base/ui/MsgBoxes.h"
#include "base/tools/PathUtil.h"
#include "base/settings/DWRSett.h"
#include "base/textcodec/TextCodec.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/FolderFile.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/TextFormat.h"
#include "project/VCD.h"

using namespace orv::ui;

namespace {

constexpr int kSortedItemType = QTreeWidgetItem::UserType + 0x50;

// The collation CompareCaptions uses (the default one of localeAwareCompare): its sort keys order
// captions as CompareCaptions does.
QCollator& CaptionCollator() {
  static QCollator collator;
  return collator;
}

// A list item that sorts through its view object's Compare, as the base view objects' items do:
// the second item of a pair is asked with the first as Other. A sort of a long list asks for the
// view objects and the captions' order many times over, so the item keeps its view object and
// its caption's collation key (dropped when the caption changes).
class TSortedItem : public QTreeWidgetItem {
 public:
  explicit TSortedItem(QTreeWidget* items) : QTreeWidgetItem(items, kSortedItemType) {}
  void setData(int column, int role, const QVariant& value) override {
    QTreeWidgetItem::setData(column, role, value);
    if (column != 0) return;
    if (role == DataRole) {
      FData = dynamic_cast<TListData*>(DataOf(this));
      FIsFile = -1;  // known once the view object is whole
    }
    else if (role == Qt::DisplayRole || role == Qt::EditRole)
      FCaptionKey.reset();
  }
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* sorted = other.type() == kSortedItemType ? static_cast<const TSortedItem*>(&other) : nullptr;
    TListData* theirs = sorted ? sorted->FData : dynamic_cast<TListData*>(DataOf(const_cast<QTreeWidgetItem*>(&other)));
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // Two files by name: their Compare's rule (caption keys), without the detour through it.
    if (column == 0 && sorted && IsFile() && sorted->IsFile())
      return const_cast<TSortedItem*>(this)->CaptionKey().compare(const_cast<TSortedItem*>(sorted)->CaptionKey()) < 0;
    if (FData == nullptr || theirs == nullptr) return QTreeWidgetItem::operator<(other);
    return theirs->Compare(FData, column, true) < 0;
  }
  bool IsFile() const {
    if (FIsFile < 0) FIsFile = FData != nullptr && typeid(*FData) == typeid(TListFile);
    return FIsFile != 0;
  }
  const QCollatorSortKey& CaptionKey() {
    if (!FCaptionKey) FCaptionKey.emplace(CaptionCollator().sortKey(text(0).toLower()));
    return *FCaptionKey;
  }

 private:
  TListData* FData = nullptr;
  mutable int FIsFile = -1;
  std::optional<QCollatorSortKey> FCaptionKey;
};

}  // namespace

namespace orv::views {

// Q and S convert paths and the program's own texts (UTF-8); T shows a text the project file
// holds, which may be Windows-1252 when the file was made on Windows.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
QString T(const std::string& bytes) { return orv::text::TextFromFile(bytes); }

// The bytes for a name or title the user typed in place of Current: Current's own bytes while the
// text shows unchanged (a file made on Windows keeps them), else the text in the system code page.
std::string Entered(const QString& text, const std::string& current) {
  return T(current) == text ? current : orv::text::TextToFile(text);
}

const char* const kWriteHint = "Writes all tracks of the virtual disc to a recorder.";

QTreeWidgetItem* NewListItem(QTreeWidget* items, std::int32_t image) {
  auto* item = new TSortedItem(items);
  item->setData(0, ImageIndexRole, image);
  item->setIcon(0, IconAt(ImageLists().SmallCustom, image));
  return item;
}

QTreeWidgetItem* NewTreeNode(QTreeWidget* tree, QTreeWidgetItem* parent, int index) {
  auto* node = new QTreeWidgetItem();
  node->setFlags(node->flags() | Qt::ItemIsEditable);
  if (parent) {
    if (index < 0 || index > parent->childCount()) index = parent->childCount();
    parent->insertChild(index, node);
  } else if (tree) {
    if (index < 0 || index > tree->topLevelItemCount()) index = tree->topLevelItemCount();
    tree->insertTopLevelItem(index, node);
  }
  return node;
}

const QCollatorSortKey* CaptionSortKey(QTreeWidgetItem* item) {
  if (item == nullptr || item->type() != kSortedItemType) return nullptr;
  return &static_cast<TSortedItem*>(item)->CaptionKey();
}

// Days since 30 December 1899 as the list shows a date: short date, " ", time.
QString DateText(double date) { return DateText(date, QLocale::ShortFormat, QStringLiteral(" "), QLocale::ShortFormat); }

// The value is a local date and time already: it is taken apart by calendar arithmetic, with no
// time zone (a conversion through one would shift it by the zone's offset changes since 1899, and
// reads the zone's rules once for every item of a long list).
QString DateText(double date, QLocale::FormatType dateFormat, const QString& separator, QLocale::FormatType timeFormat) {
  if (date == 0) return QString();
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(date, year, month, day, hour, minute, second, ms);
  const QLocale locale;
  return locale.toString(QDate(year, month, day), dateFormat) + separator +
         locale.toString(QTime(hour, minute, second, ms), timeFormat);
}

int CompareCaptions(const QString& a, const QString& b) {
  const int c = QString::localeAwareCompare(a.toLower(), b.toLower());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool IsAudioFile(const QString& name) { return IsAudioFileName(name.toStdString()); }

std::function<bool(const QString& path)>& RemovableDiscCheck() {
  static std::function<bool(const QString&)> check = [](const QString& path) { return IsOnOpticalDisc(S(path)); };
  return check;
}

QString CopiedFromRemovableDisc(const QString& file) {
  const auto& check = RemovableDiscCheck();
  if (!check || !check(file)) return file;
  if (MessageBoxCentered(nullptr,
                         QStringLiteral("The selected File is on a removable disc.\nDo you want this file to be copied to hard disk?"),
                         QStringLiteral("Adding File"), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return file;
  const QString folder = GlobalSettings().GetDataPath(2);
  const QString target = Q(UniqueFileName(S(QDir(folder).filePath(QFileInfo(file).fileName()))));
  if (QFile::copy(file, target)) {
    // A disc's files are read-only: the copy is the user's to change and delete.
    QFile(target).setPermissions(QFile(target).permissions() | QFileDevice::WriteOwner);
    return target;
  }
  MessageBoxCentered(nullptr,
                     QStringLiteral("The file \"%1\" could not be copied to \"%2\".\nIt is added from the disc.").arg(file, folder),
                     QStringLiteral("Adding File"), MB_OK | MB_ICONWARNING);
  return file;
}

void ShowModelError(TTreeVCD* project, const std::exception& e) {
  if (project)
    project->Questions().ShowError(e.what(), "Error");
  else
    ShowErrorBox(Exception(e.what()), QStringLiteral("Error"));
}

void Beep() {
  if (ProjectViewServices().Beep)
    ProjectViewServices().Beep();
  else
    QApplication::beep();
}

TObjectAction* Action(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                      std::int32_t image, std::function<void()> run, const QKeySequence& key) {
  TObjectAction* a = CreateObjectAction(list, QString::fromUtf8(caption), QString::fromUtf8(hint), flags, image,
                                        std::move(run));
  if (!key.isEmpty()) a->setShortcut(key);
  return a;
}

// A project's action whose service another unit provides: disabled while that unit is absent.
TObjectAction* ServiceAction(TObjectActionList* list, const char* caption, const char* hint, std::uint8_t flags,
                             std::int32_t image, bool available, std::function<void()> run,
                             const QKeySequence& key) {
  return Action(list, caption, hint, available ? flags : static_cast<std::uint8_t>(flags | oaDisabled), image,
                std::move(run), key);
}

TTreeVCDView* ProjectViewOf(TTreeVCD* project) {
  return dynamic_cast<TTreeVCDView*>(TModelTreeData::ViewOf(project));
}

// Brings the project's tree and the selected list up to date after a change of its tracks.
void ProjectChanged(TTreeVCD* project) {
  if (TTreeVCDView* view = ProjectViewOf(project)) {
    view->Sync();
    view->RefreshList();
  }
}

// Moves a track one place and selects its list item again, so that the next move can follow.
void MoveTrack(TTreeVCD* project, TTreePersistentData* track, bool up) {
  if (!(up ? track->MoveUp() : track->MoveDown())) {
    Beep();
    return;
  }
  TTreeVCDView* view = ProjectViewOf(project);
  if (!view) return;
  view->Sync();
  view->RefreshList();
  if (!view->FListView) return;
  for (int i = 0; i < view->FListView->topLevelItemCount(); ++i) {
    auto* link = dynamic_cast<TListTrackLink*>(DataOf(view->FListView->topLevelItem(i)));
    if (link && link->Track() == track) {
      view->FListView->clearSelection();
      view->FListView->setCurrentItem(view->FListView->topLevelItem(i));
    }
  }
}

std::int32_t TrackImage(const TTreePersistentData* track) {
  if (track->FUnavailable) return iiUnavailable;
  switch (track->FTrackType) {
    case ttData: return iiDataTrack;
    case ttImage: return iiImageTrack;
    case ttCustom: return iiCustomTrack;
    default: return iiAudioTrack;
  }
}

// The length column of a track in the project's list.
QString TrackLengthText(TTreePersistentData* track) {
  if (auto* data = dynamic_cast<TTreeDataTrack*>(track)) {
    const std::int64_t sectors = data->FSetTrackSize ? std::int64_t(data->FTrackSize) : std::max<std::int64_t>(data->FSectors, 0);
    return Q(SizeToText(sectors * 2048));
  }
  if (track->FSectors < 0 || track->FUnavailable) return QStringLiteral("(Unknown)");
  if (track->GetTrackMode() == 1) return Q(SectorsToMSFText(static_cast<std::int32_t>(track->FSectors)));
  return Q(SizeToText(track->GetDataBytes()));
}

QTreeWidgetItem* NewTrackListItem(QTreeWidget* items, TModelTreeData* view, TTreePersistentData* track) {
  QTreeWidgetItem* item = NewListItem(items, TrackImage(track));
  new TListTrackLink(item, view);
  item->setText(1, QString::number(track->FTrackNumber));
  item->setText(2, TrackLengthText(track));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  if (track->FUnavailable) item->setToolTip(0, T(track->FLoadError));
  return item;
}

TTreePersistentData* TrackOf(TDropSource* source) {
  auto* view = dynamic_cast<TModelTreeData*>(source);
  return view ? dynamic_cast<TTreePersistentData*>(view->Model()) : nullptr;
}

void AddMoveActions(TObjectActionList* list, TTreePersistentData* track) {
  Action(list, "Move Up", "Move Up", 0x01, 17, [track] { MoveTrack(track->FProject, track, true); },
         QKeySequence(Qt::ALT | Qt::Key_Up));
  Action(list, "Move Down", "Move Down", 0x01, 16, [track] { MoveTrack(track->FProject, track, false); },
         QKeySequence(Qt::ALT | Qt::Key_Down));
}

QString FolderTypeName() {
  static const QString name = [] {
    const QString comment = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment();
    return comment.isEmpty() ? QStringLiteral("File Folder") : comment;
  }();
  return name;
}

namespace {

// A file's type by its name, as the system's type database gives it. A long list asks for many
// names of a few kinds, and matching a name against the database's patterns is slow, so the
// answer is kept by the name's tail from its first dot ("photo_0001.jpg" -> ".jpg"), where only
// that tail can decide it: not for names that some whole-name, prefix or wildcard pattern of the
// database may match (those are always asked afresh). Each type's description is read once.
class TFileTypes {
 public:
  TFileTypes() {
    static const QRegularExpression wild(QStringLiteral("[*?\\[]"));
    for (const QMimeType& type : FDatabase.allMimeTypes()) {
      for (const QString& glob : type.globPatterns()) {
        const QString g = glob.toLower();
        const QString rest = g.startsWith(u'*') ? g.mid(1) : QString();
        if (!rest.isEmpty() && !rest.contains(wild)) {
          // "*.ext" and dot-less "*xyz" lie within the tail; "*x.ext" may reach into the stem.
          if (!rest.startsWith(u'.') && rest.contains(u'.')) FEndings << rest;
        } else if (!g.contains(wild)) {
          FLiterals.insert(g);
        } else if (g.endsWith(u'*') && !g.left(g.size() - 1).contains(wild)) {
          FPrefixes << g.left(g.size() - 1);
        } else {
          FPatterns << QRegularExpression::fromWildcard(g, Qt::CaseInsensitive);
        }
      }
    }
  }

  QString Name(const QString& name) {
    const QString tail = TailOf(name);
    QMutexLocker lock(&FMutex);
    if (!tail.isEmpty()) {
      const auto known = FByTail.constFind(tail);
      if (known != FByTail.cend()) return *known;
    }
    QString result;
    const QMimeType type = FDatabase.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.isDefault()) {
      const QString ext = QFileInfo(name).suffix();
      result = ext.isEmpty() ? QStringLiteral("File") : ext.toUpper() + QStringLiteral(" File");
    } else {
      auto comment = FComments.constFind(type.name());
      if (comment == FComments.cend()) comment = FComments.insert(type.name(), type.comment());
      result = *comment;
    }
    if (!tail.isEmpty()) FByTail.insert(tail, result);
    return result;
  }

 private:
  // The tail that decides the name's type, or empty when more of the name may.
  QString TailOf(const QString& name) const {
    const qsizetype dot = name.indexOf(u'.');
    if (dot <= 0 || name.contains(u'/')) return QString();
    const QString lower = name.toLower();
    if (FLiterals.contains(lower)) return QString();
    for (const QString& p : FPrefixes)
      if (lower.startsWith(p)) return QString();
    for (const QString& e : FEndings)
      if (lower.endsWith(e)) return QString();
    for (const QRegularExpression& p : FPatterns)
      if (p.match(name).hasMatch()) return QString();
    return name.mid(dot);
  }

  QMimeDatabase FDatabase;
  QSet<QString> FLiterals;
  QStringList FPrefixes, FEndings;
  QList<QRegularExpression> FPatterns;
  QMutex FMutex;
  QHash<QString, QString> FByTail, FComments;
};

}  // namespace

QString FileTypeName(const TFolderFile& entry) {
  static TFileTypes types;
  return types.Name(T(entry.GetDiskName()));
}

void UseDesktopIconThemes() {
  QStringList paths = QIcon::themeSearchPaths();
  const QStringList icons =
      QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
  for (const QString& folder : icons)
    if (!paths.contains(folder)) paths << folder;
  if (!paths.contains(QStringLiteral("/usr/share/icons")) && QFileInfo(QStringLiteral("/usr/share/icons")).isDir())
    paths << QStringLiteral("/usr/share/icons");
  QIcon::setThemeSearchPaths(paths);
  const QString common = QStringLiteral("Adwaita");
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(common);
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(common);
}

QIcon FileTypeIcon(const QString& name) {
  static QMutex mutex;
  static QHash<QString, QIcon> byEnding;
  const QString fileName = QFileInfo(name).fileName();
  const qsizetype dot = fileName.indexOf(u'.');
  // Names without an ending are typed by their whole name ("Makefile", "README").
  // The themes are part of the key: a program may name its fallback theme after a first lookup.
  const QString key = (dot > 0 ? fileName.mid(dot).toLower() : fileName) + QLatin1Char('\n') + QIcon::themeName() +
                      QLatin1Char('\n') + QIcon::fallbackThemeName();
  QMutexLocker lock(&mutex);
  if (const auto known = byEnding.constFind(key); known != byEnding.cend()) return *known;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = IconAt(ImageLists().SmallCustom, iiFile);
  byEnding.insert(key, icon);
  return icon;
}

}  // namespace orv::views

TProjectViewServices& ProjectViewServices() {
  static TProjectViewServices services;
  return services;
}

QString MediumKindName(std::uint8_t kind) {
  switch (kind) {
    case 0: return QStringLiteral("CD-R(W)");
    case 1: return QStringLiteral("DVD-RAM");
    case 2: return QStringLiteral("DVD");
    case 3: return QStringLiteral("DD CD-R(W)");
    default: return QString();
  }
}

QStringList DroppedFiles(TDropSource* source) {
  if (auto* drag = dynamic_cast<TDragDataObject*>(source)) return drag->Files();
  return {};
}

int TConfirmDeleteDlg::Execute(bool folders, int count, const QString& name, QWidget* owner) {
  const QString text =
      count >= 2 ? QStringLiteral("Are you sure you want to delete these %1 objects?").arg(count)
      : folders  ? QStringLiteral("Are you sure you want to delete the folder \"%1\" and all of its contents?").arg(name)
                 : QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name);
  const QString caption = folders ? QStringLiteral("Comfirm deletion of folders") : QStringLiteral("Confirm deletion of files");
  return MessageBoxCentered(owner, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES ? IDYES : IDNO;
}
