// The recorder operations of a drive node: erase, close session, recover, capacity test.
//
// Each operation but recovery runs on the operation thread of its progress window. The worker
// never touches the node: it gets copies of what it needs (device, mode, caption) and the node's
// state (cut, polling) is changed on the main thread before and after, only while the node
// still exists (a rescan may free it meanwhile).
#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>

#include <cstring>
#include <memory>

#include "base/registry/MediaDB.h"
#include "base/tools/PathUtil.h"
#include "base/ui/CloseSessionDlg.h"
#include "base/ui/DWRStat.h"
#include "base/ui/OperationStatusForm.h"
#include "burner/HardwareTree.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "device/dialogs/DriveSelForm.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "engine/automation/DeviceAutomation.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace {

// Counts the operation windows made by NewOperationForm until their OperationDone signal. It is
// atomic so that it can be read from another thread. RecoverDisc makes no such window and is not
// counted.
std::atomic<int> gOperations{0};

using orv::dialogs::TDialogService;

// Ends an operation by exception: the text thrown here travels out of the operation's function to
// its progress window, unless EraseOperation keeps it back for a caller without a window.
[[noreturn]] void Fail(const QString& text) { throw Exception(text.toStdString()); }

int Ask(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  return TDialogService::Instance().MessageBox(owner, text, caption, flags);
}

// "Extended information:" with the sense bytes of a failed command.
QString ExtendedInfo(ICDRDevice* recorder, const TSRB* srb) {
  TSenseData sense{};
  if (srb)
    sense = srb->Sense;
  else
    recorder->GetLastError(&sense);
  TProcEntry<TCommandProc> command;
  if (recorder->GetCommandProc(&command) == HW_OK && command.Proc) {
    std::int32_t unused = 0;
    command.Proc(command.Handle, wcErrorDetails, &unused);
  }
  recorder->GetRecorderLastError(&sense);
  // The sense record is dumped as raw bytes, the first 14 of it, which is also the sense length
  // that the test write hands to the recorder. Each byte has two digits with a leading zero, so 5
  // is shown as "05".
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sense);
  QStringList hex;
  for (int i = 0; i < 14; ++i) hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  return QStringLiteral("Extended information:\n") + hex.join(QLatin1Char(' '));
}

// The recorder is asked for its error data while the message is put together, before the throw, so
// the pointer must still be valid here.
[[noreturn]] void FailWithInfo(const QString& text, ICDRDevice* recorder, const TSRB* srb = nullptr) {
  Fail(text + QStringLiteral("\n\n") + ExtendedInfo(recorder, srb));
}

// Reads the disc information (with the not-ready question); a cancel ends silently, a failure
// of the device is said, and so is a drive not ready where nobody could be asked.
bool ReadDisc(ICDRomDevice* device, TDiscInfo& info) {
  // False means only the cancel, result 26; other failures throw. Callers therefore just stop on
  // false and can use the record on true. HW_NOT_READY is tested before the general case because
  // it has a text of its own.
  const std::int32_t r = GetDiskInfoRetry(device, &info, 0);
  if (r == 26) return false;
  if (r == HW_NOT_READY) Fail(DeviceNotReadyText(device));
  if (r != HW_OK) Fail(QStringLiteral("Cannot check the CD."));
  return true;
}

}  // namespace

// The main window refuses to close while this is above zero, so a count that is not taken back
// would keep the program open.
int RunningDiscOperations() { return gOperations.load(); }

// A replaceable way to run the dialog: the reference lets a caller store a function in it. While
// it is empty, CloseSessionFromMenu runs the dialog's own exec.
std::function<int(TCloseSessionDlg&)>& CloseSessionDialogExec() {
  static std::function<int(TCloseSessionDlg&)> exec;
  return exec;
}

std::function<int(TMediaDescDlg&)>& MediaDescDialogExec() {
  static std::function<int(TMediaDescDlg&)> exec;
  return exec;
}

namespace {

// A progress window for an operation, counted among the running operations until it is done.
TOperationStatusForm* NewOperationForm(const QString& caption, std::function<void(TOperationStatusForm*)> op,
                                       bool show, QWidget* owner) {
  auto* form = new TOperationStatusForm(std::move(op), owner);
  form->setWindowTitle(caption);
  form->SetOptions(6);
  form->SetIcon(2, QStringLiteral("1000"));
  form->SetShowWindow(show);
  // Whoever makes a form here must connect its OperationDone to a handler that takes this count
  // back, as StartOperation and EraseDeviceForAutomation do.
  ++gOperations;
  return form;
}

}  // namespace

// Wraps an operation in the state changes of its node: polling off and node cut before it, both
// undone after it. The operation itself must not use the node, only what was copied into its
// function. With wait the result is null, so the form is handed only to callers that do not wait.
TOperationStatusForm* TTreeSCSIDevice::StartOperation(const QString& caption,
                                                      std::function<void(TOperationStatusForm*)> op, bool show,
                                                      bool wait, std::function<void()> ended) {
  auto* form = NewOperationForm(caption, std::move(op), show, FListView ? FListView->window() : nullptr);
  // The handlers below capture the bare node pointer, which may dangle after a rescan. They share
  // this flag, which outlives the node, and must test it before they touch a member.
  std::shared_ptr<bool> alive = Alive;
  ++RunningOperations;
  form->OnBeforeOperation = [this, alive](QObject*) {
    if (!*alive) return;
    SetStatusPolling(false);
    SetCut(true);
  };
  // The global count goes down even when the node is gone, or the main window could not be closed
  // any more. Likewise ended runs in both cases, so that an automation caller gets its outcome.
  QObject::connect(form, &TOperationStatusForm::OperationDone, form, [this, alive, ended] {
    --gOperations;
    if (*alive) {
      --RunningOperations;
      SetCut(false);
      OperationDone();
    }
    if (ended) ended();
  });
  // Both handlers must be in place before this call, since with wait the operation runs to its end
  // inside it.
  form->Execute(wait);
  return wait ? nullptr : form;
}

// The second half of the clean-up: StartOperation has already lifted the cut when it calls this,
// so the list is filled again from a node that is free.
void TTreeSCSIDevice::OperationDone() {
  SetStatusPolling(true);
  RefreshList();
}

// --- erase -----------------------------------------------------------------------------------

namespace {

// Shared by the worker and the end handler, because the function that started the erase may have
// returned long before. A user's refusal puts "Operation Aborted." in Error without an exception:
// no error box appears, but an automation caller still learns why nothing was erased.
struct TEraseResult {
  QString Error;  // empty: erased (or left by the user)
  bool Erased = false;
};

// TellUser: a failure is also shown in the window's error box (else only kept in Result).
void EraseOperation(TOperationStatusForm* form, ComPtr<ICDRomDevice> device, std::uint8_t mode, bool noConfirm,
                    const QString& caption, std::shared_ptr<TEraseResult> result, bool tellUser = true) {
  try {
    form->SetStatusText(QStringLiteral("Checking inserted disc."));
    form->StartFakeProgress(500);
    // The conversion gives null for a device without the recorder interface. That gets the same
    // text as a disc that is not erasable, which is found out further down.
    ComPtr<ICDRDevice> recorder = device.As<ICDRDevice>();
    if (!recorder) Fail(QStringLiteral("The inserted disc is not rewriteable."));
    TDiscInfo info{};
    if (!ReadDisc(device.Get(), info)) {
      result->Error = QStringLiteral("Operation Aborted.");
      return;
    }
    form->StopFakeProgress();
    if (info.Erasable == 0) Fail(QStringLiteral("The inserted disc is not rewriteable."));
    // MB_DEFBUTTON2 makes No the default, so a careless Enter does not erase. The automation paths
    // pass noConfirm and skip the question.
    if (!noConfirm &&
        Ask(form, QStringLiteral("All data on the disc will be lost. Do you want to continue and erase all data?"), caption,
            MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      result->Error = QStringLiteral("Operation Aborted.");
      return;
    }
    form->SetStatusText(QStringLiteral("Erasing disc..."));
    form->StartFakeProgress(500);
    // The drive is held while it erases; a drive that cannot be held is not erased.
    if (const std::int32_t r = device->Lock(); r != HW_OK)
      Fail(QStringLiteral("The drive could not be reserved for erasing (error %1).").arg(r));
    // The result is kept and judged only after Unlock, so that a failed erase releases the drive
    // as well. If both fail, the erase failure is the one reported.
    const std::int32_t r = recorder->EraseDisc(mode);
    form->StopFakeProgress();
    const std::int32_t unlock = device->Unlock();
    if (r != HW_OK) FailWithInfo(QStringLiteral("The disc could not be erased."), recorder.Get());
    if (unlock != HW_OK) Fail(QStringLiteral("The drive could not be released after erasing (error %1).").arg(unlock));
    // Reached only when the erase and the release both succeeded; with any failure before it
    // Erased stays false and Error has the text.
    result->Erased = true;
  } catch (const std::exception& e) {
    // The text is stored first, so the caller of an automation erase gets it whether or not the
    // exception goes on to the window.
    result->Error = QString::fromStdString(e.what());
    if (tellUser) throw;
  }
}

}  // namespace

TOperationStatusForm* TTreeSCSIDevice::EraseFromMenu(std::uint8_t mode) {
  NoConfirm = false;
  EraseMode = mode;
  const QString caption = QStringLiteral("Erase disc - %1").arg(GetCaption());
  auto result = std::make_shared<TEraseResult>();
  return StartOperation(caption,
                        [device = Device, mode, caption, result](TOperationStatusForm* f) {
                          EraseOperation(f, device, mode, false, caption, result);
                        },
                        true, false);
}

// Without wait, true means only that the erase was started: error is left untouched and the
// outcome comes through done. With wait, the shared result is complete when StartOperation returns
// and is handed back directly; done is called as well if it is set.
bool TTreeSCSIDevice::EraseForAutomation(std::int32_t method, bool showDialog, bool wait, QString* error,
                                         TEraseDone done) {
  NoConfirm = true;
  // The numbering is turned round on the way: method 0 becomes mode 1, and any other method
  // becomes mode 0. EraseDeviceForAutomation must use the same mapping.
  EraseMode = static_cast<std::uint8_t>(method == 0 ? 1 : 0);
  const std::uint8_t mode = EraseMode;
  const QString caption = QStringLiteral("Erase disc - %1").arg(GetCaption());
  auto result = std::make_shared<TEraseResult>();
  StartOperation(caption,
                 [device = Device, mode, caption, result](TOperationStatusForm* f) {
                   EraseOperation(f, device, mode, true, caption, result);
                 },
                 showDialog, wait, [result, done] {
                   if (done) done(result->Erased, result->Error);
                 });
  if (!wait) return true;
  if (error) *error = result->Error;
  return result->Erased;
}

// The erase for a device that has no node in the tree. It goes round StartOperation, so there is
// no cut, polling switch or list refresh, only the global count and the caller's done.
void EraseDeviceForAutomation(ComPtr<ICDRomDevice> device, const QString& name, std::int32_t method, bool showDialog,
                              TTreeSCSIDevice::TEraseDone done) {
  const std::uint8_t mode = method == 0 ? 1 : 0;
  const QString caption = QStringLiteral("Erase disc - %1").arg(name);
  auto result = std::make_shared<TEraseResult>();
  auto* form = NewOperationForm(caption,
                                // Without a window nobody could close an error box: the
                                // failure goes only to the caller.
                                [device, mode, caption, result, showDialog](TOperationStatusForm* f) {
                                  EraseOperation(f, device, mode, true, caption, result, showDialog);
                                },
                                showDialog, nullptr);
  QObject::connect(form, &TOperationStatusForm::OperationDone, form, [result, done] {
    --gOperations;
    if (done) done(result->Erased, result->Error);
  });
  form->Execute(false);
}

namespace {

class TDiscwrightDeviceHost : public orv::automation::TDeviceAutomationHost {
 public:
  void EraseDisc(ComPtr<ICDRomDevice> device, const QString& name, int method, bool showDialog,
                 TEraseDone done) override {
    // The node is preferred when the tree has one, because only that path stops its polling and
    // marks it busy during the erase. Neither path waits, so the caller hears the outcome through
    // done alone.
    TTreeSCSIDevice* node = HardwareTree() ? HardwareTree()->FindDevice(device.Get()) : nullptr;
    if (node)
      node->EraseForAutomation(method, showDialog, false, nullptr, std::move(done));
    else
      EraseDeviceForAutomation(std::move(device), name, method, showDialog, std::move(done));
  }
};

}  // namespace

void InstallDeviceAutomationHost() {
  // Static, because the automation side is given only a pointer to it. Installing twice sets the
  // same object again.
  static TDiscwrightDeviceHost host;
  orv::automation::SetDeviceAutomationHost(&host);
}

// --- close session ---------------------------------------------------------------------------

TOperationStatusForm* TTreeSCSIDevice::CloseSessionFromMenu() {
  // Read here on the main thread, since the worker must not ask the node for its caption later.
  const QString name = GetCaption();
  return StartOperation(
      QStringLiteral("Closing session"),
      [device = Device, name](TOperationStatusForm* form) {
        form->SetStatusText(QStringLiteral("Checking inserted disc."));
        form->StartFakeProgress(500);
        ComPtr<ICDRDevice> recorder = device.As<ICDRDevice>();
        TDiscInfo info{};
        // Asked directly and not through ReadDisc, so a drive that is not ready brings no question
        // but the plain failure below.
        const std::int32_t r = device->GetDiskInfo(&info, 0);
        form->StopFakeProgress();
        if (r != HW_OK || !recorder) Fail(QStringLiteral("Cannot check the CD."));
        // Bit 4 of the status marks an open session for this check: a status of 6 passes (6 & 4 =
        // 4), a status of 3 is refused (3 & 4 = 0).
        if ((info.Status & 4) == 0) Fail(QStringLiteral("The inserted disc does not contain open sessions."));
        bool accepted = false, closeDisc = false;
        int sessionType = 0;
        // Widgets may be used only on the main thread. The answers are copied into the worker's
        // locals while the dialog still exists, and are read right after this call, which must
        // therefore not return before the function has ended.
        orv::dialogs::RunOnMainThread([&] {
          TCloseSessionDlg dlg(form);
          dlg.SetSessionType(info.DiscType);
          // With fewer than 6750 free sectors closing the disc is forced: 6749 ticks and locks the
          // box, 6750 leaves the choice to the user.
          if (info.FreeSectors.Get() < 6750) {
            dlg.CloseDiscCheckBox->setChecked(true);
            dlg.CloseDiscCheckBox->setEnabled(false);
          }
          // Must follow SetSessionType, as it replaces the list of session types with a single
          // locked entry whose value is 0.
          if (info.MediumType == mtDVDR || info.MediumType == mtDVDRW) {
            dlg.SessionTypeComboBox->clear();
            dlg.SessionTypeComboBox->addItem(QStringLiteral("DVD-R"), 0);
            dlg.SessionTypeComboBox->setCurrentIndex(0);
            dlg.SessionTypeComboBox->setEnabled(false);
          }
          const int answer = CloseSessionDialogExec() ? CloseSessionDialogExec()(dlg) : dlg.exec();
          accepted = answer == QDialog::Accepted;
          sessionType = dlg.GetSessionType();
          closeDisc = dlg.GetCloseDisc();
        });
        if (!accepted) return;
        form->ResumeFakeProgress();
        TRecorderInfo ri{};
        recorder->GetRecorderInfo(&ri);
        std::int32_t speed = ri.CurrentSpeed;
        // Speeds from 1 to 16 are kept; 0 and anything higher fall back to 1, so 16 stays 16 and
        // 24 becomes 1. The record starts zeroed, so if it is not filled in, the speed is 1 too.
        if (speed == 0 || speed > 16) speed = 1;
        // There is no limit on the tries: each Retry prepares the recorder again, and only success
        // or Cancel leaves the loop. The second argument is false for a real write, where the
        // capacity test passes true.
        while (recorder->InitWrite(speed, false, wmTAO, nullptr) != HW_OK) {
          if (Ask(form, QStringLiteral("The device \"%1\" is not ready.").arg(name), QString(),
                  MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY) {
            form->StopFakeProgress();
            return;
          }
        }
        form->SetStatusText(QStringLiteral("Closing session"));
        // The dialog's answer is inverted for this call: a ticked box passes false, an unticked
        // one passes true.
        const std::int32_t closed = recorder->CloseSession(sessionType, !closeDisc);
        form->StopFakeProgress();
        if (closed != HW_OK) FailWithInfo(QStringLiteral("Cannot close the Session."), recorder.Get());
      },
      true, false);
}

// --- recover ---------------------------------------------------------------------------------

void TTreeSCSIDevice::RecoverDisc() {
  ShowStatusWindow(QStringLiteral("Recovering disc..."), QStringLiteral("Recover disc"), QStringLiteral("10001"));
  BeginRecorderUse();
  // A node without a recorder is treated as a failed recovery and ends in the same message. The
  // recorder is given back and the status window hidden before that message, so neither is held
  // while it waits for the user.
  const std::int32_t r = Recorder ? Recorder->RecoverTrack(0) : HW_NOT_SUPPORTED;
  EndRecorderUse();
  HideStatusWindow();
  if (r != HW_OK)
    Ask(FListView ? FListView->window() : nullptr, QStringLiteral("The disc could not be recovered."), QString(),
        MB_OK | MB_ICONERROR);
}

// --- capacity test ---------------------------------------------------------------------------

namespace {

// A default-made value means cancelled, which is what WriteTestTrack returns for a cancel. Reached
// counts only when Ended is true.
struct TTestWrite {
  bool Ended = false;          // false: cancelled
  std::int32_t Reached = 0;    // sectors from LBA 0 that the recorder took
};

// A simulated write of one audio track of `sectors` sectors in disc-at-once at `speed`, until the
// end or the recorder's failure; the recorder is prepared first (up to 20 tries, 500 ms apart).
TTestWrite WriteTestTrack(TOperationStatusForm* form, ICDRDevice* recorder, std::int32_t speed, std::int32_t sectors) {
  TWriteParameters params{};
  int attempt = 0;
  while (recorder->InitWrite(speed, true, wmDAO, &params) != HW_OK) {
    // The twentieth failure throws before sleeping, so the pauses add up to at most 19 x 500 ms =
    // 9.5 s.
    if (++attempt >= 20)
      FailWithInfo(QStringLiteral("The recorder could not be prepared for the test write."), recorder);
    SleepMs(500);
  }
  auto cue = std::make_unique<TCueSheet>();
  std::memset(cue.get(), 0, sizeof *cue);
  cue->Header.StructSize = CUE_HEADER_SIZE;
  cue->Header.NumOfTracks = 1;
  cue->Header.ONP = 0;
  cue->Header.DiscType = 8;
  TCueSheetEntry& e = cue->Entries[0];
  e.StructSize = CUE_ENTRY_SIZE;
  e.TrackNr = 1;
  e.SectorMode = 17;
  e.PreGapLength = 150;
  e.PostGapLength = 0;
  // The track begins 150 sectors before LBA 0 and its pregap is just as long, so the audio itself
  // starts at -150 + 150 = 0.
  e.TrackStart = -150;
  e.TrackLength = sectors;
  if (recorder->SendCueSheet(cue.get()) != HW_OK)
    FailWithInfo(QStringLiteral("Error while creating the table of contents."), recorder);
  TProcEntry<TCommandProc> command;
  TProcEntry<TWriteProc> write;
  if (recorder->GetCommandProc(&command) != HW_OK || recorder->GetWriteProc(&write) != HW_OK || !command.Proc ||
      !write.Proc)
    Fail(QStringLiteral("The recorder offers no test write."));
  std::int32_t position = -150;
  form->SetStatusText(QStringLiteral("Creating table of contents..."));
  form->StartFakeProgress(500);
  if (command.Proc(command.Handle, wcLeadIn, &position) != HW_OK)
    FailWithInfo(QStringLiteral("Error writing the lead in."), recorder);
  if (command.Proc(command.Handle, wcPregap, &position) != HW_OK)
    FailWithInfo(QStringLiteral("Error while writing pre gap for track %1.").arg(1), recorder);
  // Past the pregap: from -150 the position comes to 0, where the writing loop starts. That is why
  // the final position can be read as a count of sectors.
  position += 150;
  if (command.Proc(command.Handle, wcStartTrack, &position) != HW_OK)
    FailWithInfo(QStringLiteral("Error while setting track %1.").arg(1), recorder);
  form->StopFakeProgress();
  // 6 | 9 is 15: the options set when the form was made stay on and the bits 1 and 8 are added.
  form->SetOptions(static_cast<std::uint8_t>(6 | 9));
  form->SetMax(sectors);
  // Silence for the largest chunk, which is 14 sectors and not the usual 13; a smaller buffer
  // would be read past its end by the last write.
  std::vector<std::uint8_t> buffer(14u * 2352u, 0);
  TCompletionEvent event;
  std::int32_t written = 0;
  for (;;) {
    const std::int32_t remaining = sectors - written;
    if (remaining <= 0) break;
    // Chunks have 13 sectors until 14 or fewer remain, which then go out together. For 382500
    // sectors, 29422 chunks take 382486 and the last one has 14, where plain chunks of 13 would
    // leave a single sector over.
    const bool last = remaining < 15;
    const std::int32_t chunk = last ? remaining : 13;
    form->SetStatusText(QStringLiteral("Sector %1").arg(GroupedNumber(position)));
    TSRB srb{};
    TSenseData sense{};
    auto send = [&] {
      // Cleared for every try, so that the status of a failed one is not taken for the result of
      // the next.
      std::memset(&srb, 0, sizeof srb);
      write.Proc(write.Handle, position, 17, buffer.data(), chunk * 2352, &event, &srb, last,
                 reinterpret_cast<std::uint8_t*>(&sense), 14);
      if (srb.Status == SS_PENDING && !event.WaitFor(180000))
        Fail(QStringLiteral("The recorder did not finish writing at position %1 within 180 s.").arg(position));
    };
    send();
    while (srb.Status != SS_COMP && recorder->CheckWriteRetry(&srb)) send();
    if (srb.Status != SS_COMP) {
      // The recorder took the sectors before the one it could not write: the end of the test.
      TWriteErrorInfo info{};
      recorder->GetWriteErrorInfo(&info);
      // Whole sectors only: 4704 bytes not written are 2 sectors. With a chunk of 13 at position
      // 1300 the test then reached 1300 + 13 - 2 = 1311. The count is capped at the chunk, so an
      // excessive value gives the chunk's start and never a point before it.
      const std::int32_t notWritten = static_cast<std::int32_t>(info.BytesNotWritten.Get() / 2352);
      TTestWrite end;
      end.Ended = true;
      end.Reached = position + std::max(0, chunk - std::min(notWritten, chunk));
      return end;
    }
    // Looked at between chunks only, so a cancel takes effect after the write in progress has been
    // completed.
    if (form->Cancelled()) return {};
    position += chunk;
    written += chunk;
    form->SetPosition(written);
    if (last) break;
  }
  return {true, position};
}

}  // namespace

TOperationStatusForm* TTreeSCSIDevice::DetermineCapacityFromMenu() {
  return StartOperation(
      QStringLiteral("Determine Capacity"),
      [device = Device](TOperationStatusForm* form) {
        ComPtr<ICDRDevice> recorder = device.As<ICDRDevice>();
        if (!recorder) Fail(QStringLiteral("The device cannot write."));
        SuspendDeviceStatusThread(true);
        // Its destructor undoes the suspension on every way out, also on returns and exceptions.
        // It is declared after the recorder's ComPtr and so destroyed before it, which keeps the
        // bare pointer valid for the Reset.
        struct TEnd {
          ICDRDevice* recorder;
          ~TEnd() {
            recorder->Reset();
            SuspendDeviceStatusThread(false);
          }
        } end{recorder.Get()};
        TRecorderInfo ri{};
        int tries = 0;
        while (recorder->GetRecorderInfo(&ri) != HW_OK) {
          if (++tries >= 10) Fail(QStringLiteral("The recorder information could not be read."));
          SleepMs(500);
        }
        std::int32_t speed = 1;
        // Bit n - 1 stands for speed n, and the search runs downwards, so the highest offered
        // speed wins: with the bits for 1, 2, 4 and 8 set the result is 8. With no bit set the
        // speed stays 1.
        for (int n = 32; n >= 1; --n)
          if (ri.WriteSpeeds.Get() & (1u << (n - 1))) {
            speed = n;
            break;
          }
        form->SetStatusText(QStringLiteral("Checking inserted disc."));
        TDiscInfo info{};
        if (!ReadDisc(device.Get(), info)) return;
        form->StopFakeProgress();
        const TMediaDiscInfo media = TMediaDiscInfo::FromDiskInfoRecord(&info, sizeof info);
        if (const std::string refusal = CapacityTestRefusal(media); !refusal.empty()) Fail(QString::fromStdString(refusal));
        if ((info.Status & 3) != dsBlank) Fail(QStringLiteral("The inserted disc must be blank to determine the capacity."));
        {
          TMediaDataBase db;
          if (db.IsKnownMedia(media) &&
              Ask(form, QStringLiteral("The inserted media has been found in the media list\n\rDo you want to continue anyway?"),
                  QStringLiteral("Determine Capacity"), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        }
        form->SetStatusText(QStringLiteral("Determining Capacity"));
        form->StartFakeProgress(500);
        // 495000 sectors are 110 minutes of audio at 75 sectors a second, meant to run until the
        // recorder gives up. If that stops short of the size the disc itself states, the recorder
        // is reset and a track of 382500 sectors (85 minutes) is tried.
        TTestWrite test = WriteTestTrack(form, recorder.Get(), speed, 495000);
        if (test.Ended && test.Reached < info.DiscSize.Get()) {
          recorder->Reset();
          test = WriteTestTrack(form, recorder.Get(), speed, 382500);
        }
        // Covers a cancel in either run, since test holds the result of the last one.
        if (!test.Ended) return;
        if (test.Reached < info.DiscSize.Get()) {
          Ask(form,
              QStringLiteral("The capacity of the inserted disc could not be determined.\n\rThe Recorder might not be able "
                             "to write oversized discs."),
              QStringLiteral("Determine Capacity"), MB_OK | MB_ICONERROR);
          return;
        }
        form->SetMax(1);
        form->SetPosition(1);
        const std::int32_t capacity = test.Reached;
        // The dialog belongs on the main thread. The clean-up object is still alive here, so the
        // recorder is reset and status polling resumed only after this call has returned.
        orv::dialogs::RunOnMainThread([&] { DescribeMedium(info, capacity, form, MediaDescDialogExec()); });
      },
      true, false);
}
