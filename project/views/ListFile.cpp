// The list item of a file entry.
#include "project/views/ProjectViews.h"

#include <QApplication>
#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "base/tools/DWRUtil.h"
#include "base/ui/MsgBoxes.h"
#include "base/tools/PathUtil.h"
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
#include "project/views/ViewSupport.h"

using orv::project::TModelNode;
using namespace orv::ui;
using namespace orv::views;

TListFile::TListFile(QTreeWidgetItem* item, TFolderFile* entry, TFolderView* folder)
    : TListData(item), FFile(entry), FFolderView(folder) {
  SetFlags(entry->FMultiSession ? 0x009F : 0x009D);
  item->setText(0, T(entry->GetDiskName()));
  item->setIcon(0, FileTypeIcon(item->text(0)));
  item->setText(1, Q(SizeToText(entry->FSize)));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(2, FileTypeName(*entry));
  item->setText(3, DateText(entry->FDate));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
}

void TListFile::ShowProperties() {
  if (!ProjectViewServices().ShowFileProperties) return;
  FFile->RefreshFromDisk();
  ProjectViewServices().ShowFileProperties(FFile);
  if (FFolderView) FFolderView->RefreshList();  // frees this item
}

void TListFile::Delete() {
  if (TTreeVCD* project = FFile->GetProject()) project->CheckNotWriting();
  FFile->RemoveAndFree();
  FFile = nullptr;
  TrackSizesChanged();
  delete this;
}

void TListFile::Rename(QString& newName, const QString& oldName) {
  TTreeFileFolder* folder = FFile->FFolder;
  const std::string current = FFile->GetDiskName();
  const std::string name = Entered(newName, current);
  // Two entries of one name, or an entry and a subfolder of one name, would break the name
  // lookups and the disc's directory: refused. A change of case of the entry itself is allowed.
  if (name.empty() || (folder && !folder->CanRenameEntryTo(*FFile, name))) {
    newName = oldName;
    const std::string text = orv::project::FormatText(kCannotRenameText, {S(oldName)});  // a message: UTF-8 text
    if (folder)
      folder->FProject->Questions().ShowError(text, "Error");
    if (FItem && FItem->treeWidget()) FItem->treeWidget()->editItem(FItem, 0);
    return;
  }
  FFile->SetDestName(name == FileNamePart(FFile->FFileName) ? std::string() : name);
  if (folder) folder->EntryRenamed(*FFile);
  else FFile->FShortName = MakeISOLevel1Name(name, 1);
  if (FItem) FItem->setText(0, T(FFile->GetDiskName()));
}

std::int32_t TListFile::Compare(TListData* other, std::int32_t column, bool ascending) {
  int result;
  // A long list's sort asks this very often: the exact type is checked, which is cheaper than a
  // cast through the hierarchy (no class derives from this one).
  auto* file = other != nullptr && typeid(*other) == typeid(TListFile) ? static_cast<TListFile*>(other) : nullptr;
  if (!file) {
    result = -1;  // Other is a subfolder: it sorts before this file
  } else {
    switch (column) {
      case 0: {
        const QCollatorSortKey* theirs = CaptionSortKey(other->FItem);
        const QCollatorSortKey* mine = CaptionSortKey(FItem);
        result = theirs && mine ? theirs->compare(*mine) : CompareCaptions(other->GetCaption(), GetCaption());
        result = result < 0 ? -1 : (result > 0 ? 1 : 0);
        break;
      }
      case 1: result = CompareInt(file->FFile->FSize, FFile->FSize); break;
      case 2:
        result = CompareCaptions(file->FItem ? file->FItem->text(2) : QString(), FItem ? FItem->text(2) : QString());
        break;
      case 3: result = CompareFileDateTimes(file->FFile->FDate, FFile->FDate); break;
      default: result = 1; break;
    }
  }
  return ascending ? result : -result;
}
