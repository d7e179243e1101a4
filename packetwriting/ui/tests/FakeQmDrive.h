// A drive for the windows' tests and the gallery: its medium and answers are set by the test, a
// format or defragment runs on a thread of its own and reports as the real ones do.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <thread>

#include "packetwriting/ui/QmDrive.h"
#include "platform/vcl/Thread.h"

namespace qm::test {

// The thread stores the result before it raises the finished flag, so whoever sees Finished()
// return true can read a settled Result(); until then Result() is 0.
class TFakeJob : public IQmJob {
 public:
  // The thread starts in the constructor's body, after the members below have their initial
  // values, and it works on its own copy of the body.
  explicit TFakeJob(std::function<int()> body) {
    FThread = std::thread([this, body] {
      FResult = body();
      FFinished = true;
    });
  }
  ~TFakeJob() override {
    // The body may wait for the main thread: serve it while joining.
    while (!FFinished) orv::vcl::CheckSynchronize(), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FThread.join();
  }
  bool Finished() const override { return FFinished; }
  int Result() const override { return FResult; }

 private:
  std::atomic<bool> FFinished{false};
  std::atomic<int> FResult{0};
  std::thread FThread;
};

class TFakeDrive : public IQmDrive {
 public:
  int Index = 10;   // K:
  QString Ident = QStringLiteral("ORV     Virtual Recorder1.00");
  int Media = 2;    // CD-RW
  bool Medium = true;
  int Class = 2;
  uint32_t Flags = 0x8;
  uint16_t Revision = 0x0150;
  uint32_t Sectors = 295000;
  uint32_t SerialNo = 0x1a2b3c4d;
  QString Label = QStringLiteral("BACKUP");
  int64_t Free = 500'000'000;
  bool WriteProtected = false;
  bool Formattable = true;
  std::vector<int> Discs{0, 1};
  int DefaultDisc = 1;
  std::vector<int> Formats{1, 2};
  std::vector<int> Systems{0, 1, 2, 3};
  int DefaultSystem = 1;
  bool Check = true;
  uint32_t EstimateMs = 5 * 60000;
  int FormatResult = kFormatDone;   // the last status a format reports
  int DefragResult = 0;
  int Formats_Started = 0;
  TFormatOrder LastOrder;
  std::chrono::milliseconds JobTime{50};

  int DriveIndex() const override { return Index; }
  QString Identity() const override { return Ident; }
  bool RefreshMedium(bool) override { return true; }
  bool RefreshSpeeds(bool) override { return true; }
  int MediaTypeCode() const override { return Media; }
  bool HasMedium() const override { return Medium; }
  int VolumeClass() const override { return Class; }
  // Taking the medium out changes only this answer, HasMedium and CanFormat; class, capacity,
  // label and the rest still come from their fields, so a test must set those itself.
  uint32_t MediumFlags() const override { return Medium ? Flags : 3; }
  uint16_t UdfRevision() const override { return Revision; }
  uint32_t Capacity() const override { return Sectors; }
  uint32_t Serial() const override { return SerialNo; }
  QString MediumName() const override {
    switch (Media) {
      case 1: return QStringLiteral("CDR");
      case 2: return QStringLiteral("CDRW");
      case 3: return QStringLiteral("MRW");
      case 32: return QStringLiteral("DVD-RAM");
      case 33: return QStringLiteral("DVD+RW");
      default: return QStringLiteral("unknown");
    }
  }
  QString VolumeLabel() override { return Label; }
  int64_t FreeBytes() override { return Free; }
  bool IsWriteProtected() override { return WriteProtected; }
  bool CanFormat() override { return Medium && Formattable; }
  // The default is handed out without a look at the list, so a test that changes Discs must keep
  // DefaultDisc in step.
  std::vector<int> DiscTypes(int& d) override {
    d = DefaultDisc;
    return Discs;
  }
  std::vector<int> FormatTypes(int) override { return Formats; }
  std::vector<int> FileSystems(int, int, int& d) override {
    d = DefaultSystem;
    return Systems;
  }
  // Only t 2 sets e and p, and only d 0 clears k: d 1 with t 2 gives e 1, p 3, k 1, while d 0 with
  // t 1 gives all zeros.
  void FormatPlan(int d, int t, int& e, int& p, int& k) override {
    e = t == 2 ? 1 : 0;
    p = t == 2 ? 3 : 0;
    k = d == 0 ? 0 : 1;
  }
  // A d of 0 is refused even while Check is true.
  bool CheckAvailable(int d, int) override { return Check && d != 0; }
  uint32_t EstimateFormat(int, int, bool) override { return EstimateMs; }
  std::unique_ptr<IQmJob> StartFormat(const TFormatOrder& order, TFormatStatus status, QString*) override {
    ++Formats_Started;
    LastOrder = order;
    // Result and delay are copied here, so the worker never reads the drive's fields and a test
    // may change them for the next run.
    const int last = FormatResult;
    const auto time = JobTime;
    return std::make_unique<TFakeJob>([status, last, time] {
      auto report = [&](int code, int percent) {
        // Capturing by reference works because Synchronize blocks until the handler has run, so
        // code and percent outlive the call.
        if (status) TThread::Synchronize(nullptr, [&] { status(code, percent, 0); });
      };
      report(kFormatProgress, 0);
      std::this_thread::sleep_for(time);
      report(kFormatProgress, 50);
      // The closing status goes out at 100 percent even for a failure, and is handled before the
      // job counts as finished. With the default fields the handler sees 0, then 50 after 50 ms,
      // then kFormatDone, and the result is 0; another FormatResult yields 1.
      report(last, 100);
      return last == kFormatDone ? 0 : 1;
    });
  }
  // This job sends no progress; its sole outcome is DefragResult as it stood at the start.
  std::unique_ptr<IQmJob> StartDefragment(QString*) override {
    const int r = DefragResult;
    const auto time = JobTime;
    return std::make_unique<TFakeJob>([r, time] {
      std::this_thread::sleep_for(time);
      return r;
    });
  }
  std::unique_ptr<IQmJob> StartFinalize(QString*) override {
    const auto time = JobTime;
    return std::make_unique<TFakeJob>([time] {
      std::this_thread::sleep_for(time);
      return 0;
    });
  }
  // Agrees without touching a running job, which still goes on to its normal end.
  bool CancelOperation() override { return true; }
};

}  // namespace qm::test
