// The list item of a subfolder.
#include "project/views/ProjectViews.h"

#include <QApplication>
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

// Orders a subfolder's row against another row of the list. A positive result puts this row first
// when ascending: for "A" against "B", the captions are compared as "B" with "A", which gives a
// positive value.
std::int32_t TListLinkFolder::Compare(TListData* other, std::int32_t column, bool ascending) {
  int result;
  auto* folder = dynamic_cast<TListLinkFolder*>(other);
  if (!folder) {
    result = 1;  // Other is a file: the subfolder (this) sorts before it
  } else {
    // Column 3 needs both links to stand for model views whose models are folders; neither pointer
    // is tested there.
    auto* mine = dynamic_cast<TModelTreeData*>(FTreeData);
    auto* theirs = dynamic_cast<TModelTreeData*>(folder->FTreeData);
    switch (column) {
      case 0: result = CompareCaptions(other->GetCaption(), GetCaption()); break;
      // Subfolder rows have an empty size and share one type name, so they tie here.
      case 1:
      case 2: result = 0; break;
      case 3:
        result = CompareFileDateTimes(static_cast<TTreeFileFolder*>(theirs->Model())->FDate,
                                      static_cast<TTreeFileFolder*>(mine->Model())->FDate);
        break;
      default: result = -1; break;
    }
  }
  // Descending negates the folder-against-file result too, turning 1 into -1.
  return ascending ? result : -result;
}
