/*
 * Adds up the size of a project's tracks or of a folder tree on a worker thread. Execute fills the
 * counts, DoProgress queues copies of them to the application's thread, and DoDone queues the
 * final report behind them. The handlers and the project or folder must be set before Start; a
 * project takes precedence over a folder.
 */
#include "project/ui/ContentsThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "project/FileFolder.h"
#include "project/VCD.h"

// The worker uses the members, so it is joined before they go; destroying a joinable std::thread
// would also end the program.
TGetContentsThread::~TGetContentsThread() {
  Terminate();
  WaitFor();
}

// A finished thread stays joinable until WaitFor, so a second Start without it does nothing.
void TGetContentsThread::Start() {
  if (FThread.joinable()) return;
  if (QCoreApplication::instance()) FContext.moveToThread(QCoreApplication::instance()->thread());
  FThread = std::thread([this] { Execute(); });
}

void TGetContentsThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TGetContentsThread::DoProgress() {
  // A copy, because the worker goes on changing FCount while the report waits in the queue.
  const TContentsCount c = FCount;
  QMetaObject::invokeMethod(&FContext, [this, c] { if (OnProgress) OnProgress(c); }, Qt::QueuedConnection);
}

void TGetContentsThread::DoDone() {
  QMetaObject::invokeMethod(&FContext, [this] { if (OnDone) OnDone(); }, Qt::QueuedConnection);
}

void TGetContentsThread::Execute() {
  FCount = TContentsCount{};
  if (FProject) {
    for (std::size_t i = 0; i < FProject->GetTrackCount() && !FTerminated; ++i) {
      TTreePersistentData* t = FProject->GetTrack(i);
      // A negative sector count adds nothing instead of lowering the totals.
      const std::int64_t sectors = t->FSectors < 0 ? 0 : t->FSectors;
      FCount.Bytes += sectors * t->GetSectorSize();
      FCount.Sectors += static_cast<std::int32_t>(sectors);
      DoProgress();
    }
  } else if (FFolder) {
    DoProgress();
    CountFolder(FFolder);
  }
  // Also sent after Terminate, so OnDone alone doesn't mean the counts are complete.
  DoDone();
}

void TGetContentsThread::CountFolder(TTreeFileFolder* folder) {
  for (std::size_t i = 0; i < folder->FileCount() && !FTerminated; ++i) {
    const TFolderFile* e = folder->GetFileEntry(i);
    ++FCount.Files;
    // Entries with this flag count as files but add no bytes or sectors.
    if (!e->FMultiSession) {
      FCount.Bytes += e->FSize;
      // Rounds up to whole 2048-byte sectors: 2049 bytes take 2, an empty file 0.
      FCount.Sectors += static_cast<std::int32_t>((e->FSize + 2047) / 2048);
    }
    // Reports at entries 0, 100, 200 and so on, to keep the main thread's queue short.
    if (i % 100 == 0) DoProgress();
  }
  for (std::size_t i = 0; i < folder->ChildCount() && !FTerminated; ++i)
    if (auto* sub = dynamic_cast<TTreeFileFolder*>(folder->Child(i))) {
      ++FCount.Folders;
      DoProgress();
      CountFolder(sub);
    }
  DoProgress();
}
