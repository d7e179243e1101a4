// Reading the tracks of a drive's disc into files: the drive node's reading session over the
// track reader, the track node's "Save as...", and the drives of the new-track wizard's disc
// pages.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/textcodec/TextCodec.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/StartFlags.h"
#include "base/tools/Tools.h"
#include "base/ui/MsgBoxes.h"
#include "base/titledb/CDDBUtil.h"
#include "burner/HardwareTree.h"
#include "burner/audio/MP3Save.h"
#include "burner/cddb/CDDBForms.h"
#include "burner/cddb/CDDBSettings.h"
#include "device/HardwareLibrary.h"
#include "device/SCSIDeviceIO.h"
#include "project/forms/WizardDiscDrives.h"
#include "project/forms/ReadTrackSave.h"
#include "engine/ReadTrackList.h"
#include "project/jobs/ui/WizardStatusDisplay.h"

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

namespace {

// The compressing window on the main thread for the reading thread, which waits for its end: a
// cancel there is the reading's user break, a failure its error.
void CompressInWindow(const std::string& waveFile, const std::string& mp3File) {
  struct TOutcome {
    bool Written = false, Cancelled = false;
    QString Error;
  };
  auto promise = std::make_shared<std::promise<TOutcome>>();
  std::future<TOutcome> outcome = promise->get_future();
  QMetaObject::invokeMethod(
      qApp,
      [promise, wave = QString::fromStdString(waveFile), mp3 = QString::fromStdString(mp3File)] {
        TOutcome o;
        TMP3SaveForm form(QApplication::activeWindow());
        o.Written = form.Compress(wave, mp3);
        o.Cancelled = form.Cancelled();
        o.Error = form.Error();
        promise->set_value(o);
      },
      Qt::QueuedConnection);
  // A program that ends meanwhile runs the window no more: the reading stops as cancelled.
  while (outcome.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (QCoreApplication::closingDown()) RaiseUserBreak();
  const TOutcome o = outcome.get();
  if (o.Written) return;
  if (o.Cancelled) RaiseUserBreak();
  throw ECDReadError(o.Error.isEmpty() ? "\"" + mp3File + "\" could not be written." : o.Error.toStdString());
}

}  // namespace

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
  // A drive that is not ready is asked for until it is; Cancel ends the reading without a word.
  if (go) {
    const std::string name = orv::hw::GetFixedText(DeviceInfo.Name);
    go = WaitDeviceReady([this] { return Device && (Device->IsReady() & 0xFF) != 0; }, name);
  }
  if (!go) {
    ReadTracksDone(false);
    return;
  }
  session->Started = true;
  list.Prepare();
  // MP3 files are made by the compressing window from the wave file read first.
  list.CompressFile = CompressInWindow;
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

// ---- the new-track wizard's drives ----------------------------------------------------------

namespace {

class THardwareWizardDrives : public TWizardDiscDrives {
 public:
  ~THardwareWizardDrives() override {
    Release();
    // Each node frees its item of the device tree.
    for (TTreeSCSIDevice* node : FNodes) delete node;
  }

  int Fill(QTreeWidget* devices, QTreeWidget* tracks) override {
    auto add = [&](const ComPtr<IHardwareList>& list) {
      for (std::int32_t i = 0; list && i < list->GetCount(); ++i) {
        ComPtr<IUnknown> item;
        if (list->GetItem(i, item.Put()) != S_OK || !item) continue;
        if (ComPtr<ICDRomDevice> device = item.As<ICDRomDevice>())
          FNodes.push_back(TTreeSCSIDevice::CreateOnNode(new QTreeWidgetItem(devices), device.Get(), tracks));
      }
    };
    add(HardwareDevices());
    if (ComPtr<IHardwareList> changers = HardwareChangers())
      for (std::int32_t i = 0; i < changers->GetCount(); ++i) {
        ComPtr<IUnknown> item;
        ComPtr<IHardwareList> drives;
        if (changers->GetItem(i, item.Put()) != S_OK || !item) continue;
        if (ComPtr<IJukeBox> box = item.As<IJukeBox>(); box && box->GetDrives(drives.Put()) == S_OK) add(drives);
      }
    for (TTreeSCSIDevice* node : FNodes) node->FNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    if (!FNodes.empty()) devices->setCurrentItem(FNodes.front()->FNode);
    return static_cast<int>(FNodes.size());
  }

  bool Show(QTreeWidgetItem* node) override {
    TTreeSCSIDevice* drive = nullptr;
    for (TTreeSCSIDevice* d : FNodes)
      if (d->FNode == node) drive = d;
    if (drive != FShown) Release();
    if (!drive) return false;
    FShown = drive;
    drive->SetStatusPolling(false);
    if (drive->FListView) drive->FListView->setCurrentItem(nullptr);
    drive->LoadChildren(0);
    drive->FillList(-1);
    // Several tracks are read at once.
    if (drive->FListView) drive->FListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return drive->DiscState == 0;
  }

  void Release() override {
    if (!FShown) return;
    TTreeSCSIDevice* drive = FShown;
    FShown = nullptr;
    drive->SetStatusPolling(false);
    drive->ClearList();
    drive->UnloadChildren();
  }

  ComPtr<ICDRomDevice> Device() override { return FShown ? FShown->Device : ComPtr<ICDRomDevice>(); }

  std::vector<TWizardDiscTrack> SelectedTracks() override {
    std::vector<TWizardDiscTrack> tracks;
    if (!FShown || !FShown->FListView) return tracks;
    // In the order of the disc, whatever order the rows were selected in.
    std::vector<TTreeData*> chosen;
    for (QTreeWidgetItem* item : FShown->FListView->selectedItems())
      if (auto* link = dynamic_cast<TTreeCDTrackLink*>(DataOf(item))) chosen.push_back(link->FTreeData);
    for (TTreeCDTrack* t : FShown->Tracks()) {
      if (std::find(chosen.begin(), chosen.end(), t) == chosen.end()) continue;
      TWizardDiscTrack track;
      track.Info = t->TrackInfo;
      track.Caption = t->GetCaption();
      if (FShown->CDText) {
        const TCDTextProperties& text = *FShown->CDText;
        const int n = t->TrackNumber;
        track.HasCDText = true;
        const QString texts[6] = {text.GetTitle(n),    text.GetPerformer(n), text.GetSongwriter(n),
                                  text.GetComposer(n), text.GetArranger(n),  text.GetMessage(n)};
        for (int i = 0; i < 6; ++i) track.CDText[i] = texts[i].trimmed();
      }
      tracks.push_back(track);
    }
    return tracks;
  }

  bool HasTitleEntry() override { return FShown && FShown->TitleDatabase && FShown->TitleDatabase->Names(); }

  QString DiscTitle() override {
    if (!FShown) return QString();
    if (FShown->CDText) return FShown->CDText->GetTitle(0).trimmed();
    return HasTitleEntry() ? orv::text::TextFromFile(FShown->TitleDatabase->Names()->Title()) : QString();
  }

  void SetDiscTitle(const QString& title) override {
    if (!HasTitleEntry() || FShown->CDText) return;
    FShown->TitleDatabase->Names()->SetTitle(orv::text::TextToFile(title));
    FShown->TitleDatabase->SaveChanges();
  }

  bool FetchTitles(QWidget* parent) override {
    if (!FShown) return false;
    TTreeSCSIDevice* drive = FShown;
    // The disc is in the queue (it is queued when read unless its titles were known).
    drive->AddToTitleRequests();
    TCDDBStatusForm form(CDDBSettings(), CDDBRequests(), WizardSettings().CatalogPath, parent);
    form.SetAutomatic(true);
    form.show();
    form.ProcessList();
    if (!form.DataFound) return false;
    QTreeWidgetItem* node = drive->FNode;
    Release();
    Show(node);
    return true;
  }

 private:
  std::vector<TTreeSCSIDevice*> FNodes;
  TTreeSCSIDevice* FShown = nullptr;
};

}  // namespace

// ---- track nodes -----------------------------------------------------------------------------

namespace {

// A session that saves tracks with the save dialog; while the drive already reads tracks the
// user is told so and nothing is begun.
bool BeginSaveSession(TTreeSCSIDevice* drive) {
  if (drive->Reading()) {
    MessageBoxCentered(nullptr,
                       QStringLiteral("The drive \"%1\" is busy reading tracks. Save the track again when "
                                      "that reading has ended.")
                           .arg(drive->GetCaption()),
                       QStringLiteral("Save as"), MB_OK | MB_ICONINFORMATION | ExtraBoxFlags);
    return false;
  }
  return drive->BeginReadTracks(QString(), true);
}

// Adds tracks to the drive's open session and runs it, also when adding failed (the tracks
// added so far are still offered; with none the session just ends).
void AddAndRun(TTreeSCSIDevice* drive, const std::function<void()>& add) {
  try {
    add();
  } catch (...) {
    drive->RunReadTracks();
    throw;
  }
  drive->RunReadTracks();
}

}  // namespace

void TTreeCDTrack::InstallTrackReader() {
  WizardDiscDrives() = [] { return std::make_unique<THardwareWizardDrives>(); };
  SaveRangeHandler = [](TTreeCDTrack* track, std::int32_t offset, std::int32_t length) {
    TTreeSCSIDevice* drive = track->Drive;
    if (!drive || !BeginSaveSession(drive)) return;
    AddAndRun(drive, [&] {
      if (TDeviceCDTrack* read = drive->AddReadTrack(track)) {
        const std::int32_t skip = std::clamp<std::int32_t>(offset, 0, read->Length);
        read->ReadAddress += skip;
        read->Length = length >= 0 ? std::min(length, read->Length - skip) : read->Length - skip;
      }
    });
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
  if (!BeginSaveSession(Drive)) return;
  AddAndRun(Drive, [&] {
    for (TTreeCDTrack* t : selected) Drive->AddReadTrack(t);
  });
}
