// Reading the tracks of a drive's disc into files: the drive node's reading session over the
// track reader, and the track node's "Save as...".
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>

#include "base/settings/DWRSett.h"
#include "burner/HardwareTree.h"
#include "project/forms/ReadTrackSave.h"
#include "project/jobs/ReadTrackList.h"
#include "project/jobs/WizardStatusDisplay.h"

// The session lives apart from the node: a reading thread that is still running when the node
// goes (a rescan) keeps it until it has ended, and only then is it freed on the main thread.
struct TTreeSCSIDevice::TReadSession {
  std::unique_ptr<TStatusDisplay> Display;
  std::unique_ptr<TReadTrackList> List;
  std::int32_t FirstTrackNumber = 0;   // the track whose properties the save dialog shows
  bool AskForDestination = false;
  bool Started = false;
  ~TReadSession() {
    if (List) List->WaitFor();
    List.reset();   // before the display it reports to
  }
};

bool TTreeSCSIDevice::BeginReadTracks(const QString& path, bool askForDestination, TStatusDisplay* display) {
  std::unique_ptr<TStatusDisplay> owned(display);
  if (FReadSession || !Device) return false;
  auto session = std::make_shared<TReadSession>();
  session->Display = owned ? std::move(owned) : std::make_unique<TWizardStatusDisplay>(false);
  session->List = std::make_unique<TReadTrackList>(Device.Get(), session->Display.get());
  session->AskForDestination = askForDestination;
  if (!askForDestination) {
    const QString folder = path.isEmpty() ? GlobalSettings().GetDataPath(2) : path;
    session->List->SetDestinationFolder(folder.toStdString());
  }
  SetCut(true);
  SetStatusPolling(false);
  FReadSession = std::move(session);
  return true;
}

TDeviceCDTrack* TTreeSCSIDevice::AddReadTrack(TTreeCDTrack* track, std::function<void(TDeviceCDTrack*)> onRead) {
  if (!FReadSession || !track) return nullptr;
  TDeviceCDTrack* added = FReadSession->List->AddTrack(track->TrackInfo, track->GetCaption().toStdString());
  added->OnRead = std::move(onRead);
  if (FReadSession->FirstTrackNumber == 0) FReadSession->FirstTrackNumber = track->TrackNumber;
  return added;
}

void TTreeSCSIDevice::RunReadTracks() {
  std::shared_ptr<TReadSession> session = FReadSession;
  if (!session || session->Started) return;
  TReadTrackList& list = *session->List;
  bool go = list.Count() > 0;
  if (go && session->AskForDestination) {
    TReadTrackButtons buttons;
    std::shared_ptr<bool> alive = Alive;
    const std::int32_t number = session->FirstTrackNumber;
    buttons.OnTrackInfo = [this, alive, number] {
      if (!*alive) return;
      for (TTreeCDTrack* t : Tracks())
        if (t->TrackNumber == number) t->ShowProperties();
    };
    buttons.OnSettings = [this, alive] {
      if (*alive) ShowProperties();
    };
    try {
      go = ShowReadTrackSaveDialog(list, *list.Track(0), buttons, FListView ? FListView->window() : nullptr);
    } catch (...) {
      ReadTracksDone(false);
      throw;
    }
  }
  if (!go) {
    ReadTracksDone(false);
    return;
  }
  session->Started = true;
  list.Prepare();
  // The reading thread hands its end to the main thread; the session goes with the last copy.
  std::shared_ptr<bool> alive = Alive;
  list.OnFinished = [this, alive, session](TReadTrackList* l) {
    const bool allRead = !l->ThreadError();
    QMetaObject::invokeMethod(
        qApp,
        [this, alive, session, allRead] {
          session->List->WaitFor();
          session->List->OnFinished = nullptr;   // it held the session
          if (*alive && FReadSession == session) ReadTracksDone(allRead);
        },
        Qt::QueuedConnection);
  };
  list.Execute(true);
}

void TTreeSCSIDevice::ReadTracksDone(bool allRead) {
  FReadSession.reset();
  SetCut(false);
  SetStatusPolling(true);
  if (OnReadDone) OnReadDone(allRead);
}

// ---- track nodes -----------------------------------------------------------------------------

void TTreeCDTrack::InstallTrackReader() {
  SaveRangeHandler = [](TTreeCDTrack* track, std::int32_t offset, std::int32_t length) {
    TTreeSCSIDevice* drive = track->Drive;
    if (!drive || !drive->BeginReadTracks(QString(), true)) return;
    if (TDeviceCDTrack* read = drive->AddReadTrack(track)) {
      const std::int32_t skip = std::clamp<std::int32_t>(offset, 0, read->Length);
      read->ReadAddress += skip;
      read->Length = length >= 0 ? std::min(length, read->Length - skip) : read->Length - skip;
    }
    drive->RunReadTracks();
  };
}

void TTreeCDTrack::SaveAs() {
  if (!SaveRangeHandler || !Drive) return;
  // The selected tracks of the drive's list, when this one is among them.
  std::vector<TTreeCDTrack*> selected;
  bool self = false;
  if (FListView)
    for (QTreeWidgetItem* item : FListView->selectedItems())
      if (auto* link = dynamic_cast<TTreeCDTrackLink*>(DataOf(item)))
        if (auto* t = dynamic_cast<TTreeCDTrack*>(link->FTreeData); t && t->Drive == Drive) {
          selected.push_back(t);
          self = self || t == this;
        }
  if (!self || selected.size() < 2) {
    SaveRange(0, -1);
    return;
  }
  if (!Drive->BeginReadTracks(QString(), true)) return;
  for (TTreeCDTrack* t : selected) Drive->AddReadTrack(t);
  Drive->RunReadTracks();
}
