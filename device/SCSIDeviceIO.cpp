/*
 * Reads a disc's information, track records and table of contents, and derives the CDDB and
 * title-database identifiers from the latter. ReadDiskInfo starts a worker thread that queries the
 * drive and then runs ReadTOC, while the calling thread processes Qt events until the worker ends.
 * The results land in the fields of the reader object, which both threads share, so the worker is
 * joined before ReadDiskInfo returns. The track and volume descriptor reads run directly on the
 * caller's thread.
 */
#include "platform/discrecords/IsoRecords.h"
#include "device/SCSIDeviceIO.h"

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv::device {

namespace {

// Sums the decimal digits: 202 gives 2 + 0 + 2 = 4.
int DigitSum(std::uint32_t n) {
  int s = 0;
  for (; n > 0; n /= 10) s += static_cast<int>(n % 10);
  return s;
}

QString Hex5(std::uint32_t v) { return QStringLiteral("%1").arg(v, 5, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

// Returns false before touching *out when the table is not plausible, so the caller's values stay
// as they were.
bool ComputeDiscIdentifiers(const TTOC& toc, TDiscIdentifiers* out) {
  const int first = toc.FirstTrack, last = toc.LastTrack;
  if (first < 1 || last < first || last > 99) return false;
  const int count = last - first + 1;
  // Tracks and the lead-out must be within the returned length and the record.
  const int descriptors = (static_cast<int>(toc.DataLength) - 2) / 8;
  if (descriptors < count + 1 || count + 1 > 100) return false;
  auto address = [&](int track) -> std::int32_t { return toc.Descriptors[track - first].Address; };
  auto control = [&](int track) -> std::uint32_t { return toc.Descriptors[track - first].AdrControl & 0x0F; };
  const std::int32_t leadOut = toc.Descriptors[count].Address;
  // Keeps the unsigned subtractions from the lead-out below from wrapping round.
  if (leadOut < address(first)) return false;

  // CDDB disc id and query, by the published algorithm: frame offsets are addresses + 150,
  // seconds are truncated.
  std::uint32_t n = 0;
  QString offsets;
  for (int t = first; t <= last; ++t) {
    const std::uint32_t frames = static_cast<std::uint32_t>(address(t) + 150);
    n += static_cast<std::uint32_t>(DigitSum(frames / 75));
    offsets += QStringLiteral(" %1").arg(frames);
  }
  const std::uint32_t totalSeconds = static_cast<std::uint32_t>(leadOut + 150) / 75;
  const std::uint32_t t = totalSeconds - static_cast<std::uint32_t>(address(first) + 150) / 75;
  // Tracks at 0 and 15000 with the lead-out at 30000 start at seconds 2 and 202, so n = 2 + 4 = 6.
  // The total is 402 seconds and t = 400 (0x190), which gives 06019002.
  out->DiscId = (n % 255) << 24 | t << 8 | static_cast<std::uint32_t>(count);
  // The offsets bring their own leading blanks, so no blank stands between %2 and %3. The same
  // disc gives "cddb query 06019002 2 150 15150 402".
  out->CDDBQuery = QStringLiteral("cddb query %1 %2%3 %4\r\n")
                       .arg(out->DiscId, 8, 16, QLatin1Char('0'))
                       .arg(count)
                       .arg(offsets)
                       .arg(totalSeconds);

  // Key of the local title database.
  QString key = Hex5(static_cast<std::uint32_t>(leadOut - address(first)));
  // On a short disc the loop runs one past the last track, where address() reaches the lead-out
  // descriptor and so yields the last track's length.
  const int upTo = last <= 6 ? last + 1 : 6;
  for (int k = first + 1; k <= upTo; ++k) {
    const std::uint32_t length = static_cast<std::uint32_t>(address(k) - address(k - 1)) & 0xFFFFF;
    key = Hex5((control(k) & 4) << 18 | length) + key;
  }
  if (last < 5) key = QString((5 - last) * 5, QLatin1Char('0')) + key;
  out->TitleKey = key;
  return true;
}

}  // namespace orv::device

TSCSIDeviceIO::TSCSIDeviceIO(ICDRomDevice* device) : Device(device) {}

namespace {

// The worker that talks to the drive while ReadDiskInfo keeps the events flowing.
class TGetDiskInfoThread {
 public:
  // The thread starts in the constructor body, after the other members are initialised, because
  // Execute uses them at once.
  TGetDiskInfoThread(TSCSIDeviceIO* reader, std::uint8_t param, std::int32_t options)
      : Reader(reader), Param(param), Options(options) {
    FThread = std::thread([this] { Execute(); });
  }
  // Joining here keeps the reader and the members below alive until Execute has finished with
  // them.
  ~TGetDiskInfoThread() {
    if (FThread.joinable()) FThread.join();
  }
  // Waits at most `ms` milliseconds for the end; true when ended.
  bool WaitFor(int ms) {
    std::unique_lock<std::mutex> l(FLock);
    // The predicate covers an end signalled before the wait began, and spurious wake-ups.
    return FDone.wait_for(l, std::chrono::milliseconds(ms), [this] { return FEnded; });
  }

  TSCSIDeviceIO* const Reader;
  std::atomic<std::int32_t> Result{16};   // 16 while running
  const std::uint8_t Param;
  const std::int32_t Options;

 private:
  void Execute() {
    TSCSIDeviceIO& r = *Reader;
    // A missing device counts as not ready, which leaves DiscInfoValid false, so the ReadTOC call
    // below returns before it uses Device.
    const std::int32_t res = r.Device ? r.Device->GetDiskInfo(&r.DiscInfo, Options) : HW_NOT_READY;
    if (res != HW_OK && res != HW_NOT_READY) r.Status = sdDeviceError;
    r.DiscInfoValid = res == HW_OK;
    Result = r.ReadTOC();
    {
      // Set after Result and under the lock, so a caller that sees the end also sees the final
      // result.
      std::lock_guard<std::mutex> l(FLock);
      FEnded = true;
    }
    FDone.notify_all();
  }

  std::mutex FLock;
  std::condition_variable FDone;
  bool FEnded = false;   // guarded by FLock
  std::thread FThread;
};

}  // namespace

int TSCSIDeviceIO::ReadDiskInfo(std::uint8_t param, std::int32_t options, bool noTOC) {
  std::memset(&DiscInfo, 0, sizeof DiscInfo);
  Status = sdOk;
  NoTOC = noTOC;
  TGetDiskInfoThread worker(this, param, options);
  // Every drive call of the worker is bounded by the library; meanwhile the events flow.
  while (!worker.WaitFor(200)) {
    // Handlers of pending events run on this thread inside the call, at most about 200 ms apart
    // from the worker's end check.
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
  return worker.Result;
}

// Needs the DiscInfo of a successful read. HW_OK means that the disc information was usable, not
// that identifiers exist: DiscId stays 0 when the table cannot be read or is rejected.
int TSCSIDeviceIO::ReadTOC() {
  if (!DiscInfoValid) {
    Status = sdNoDisc;
    return HW_NOT_READY;
  }
  // Clears what the previous disc left, since a blank disc fills no track records.
  std::memset(TrackRecords, 0, sizeof TrackRecords);
  DiscId = 0;
  TitleKey.clear();
  CDDBQuery.clear();
  TocValid = false;
  if ((DiscInfo.Status & 3) != dsBlank) {
    // Records are indexed by track number from 1, and the cap keeps n at 99 or below.
    const int tracks = std::min<int>(DiscInfo.TrackCount, 99);
    for (int n = 1; n <= tracks; ++n) Device->GetTrackInfo(n, &TrackRecords[n], 0);
  }
  if (NoTOC) {
    DiscId = -1;
  } else {
    TTOC toc{};
    orv::device::TDiscIdentifiers ids;
    if (Device->GetTOC(&toc) && orv::device::ComputeDiscIdentifiers(toc, &ids)) {
      TitleKey = ids.TitleKey;
      DiscId = static_cast<std::int32_t>(ids.DiscId);
      CDDBQuery = ids.CDDBQuery;
    }
  }
  TocValid = true;
  return HW_OK;
}

bool TSCSIDeviceIO::GetTrackInfo(int track, std::int32_t options, orv::hw::TTrackInfo& record) {
  if (!Device || Device->GetTrackInfo(track, &record, options) != HW_OK) return false;
  // A gap of -1 becomes 0, so callers can add the gaps to addresses directly.
  if (record.Pregap == -1) record.Pregap = 0;
  if (record.Postgap == -1) record.Postgap = 0;
  return true;
}

// Returns 0 when the track holds an ISO 9660 primary volume descriptor, otherwise 20. The buffer
// must hold at least 2048 bytes, and its content may have changed even when 20 is returned.
int TSCSIDeviceIO::ReadVolumeDescriptor(int track, std::uint8_t* buffer) {
  constexpr int kNoVolume = 20;
  orv::hw::TTrackInfo rec{};
  if (buffer == nullptr || !GetTrackInfo(track, 16, rec)) return kNoVolume;
  if (rec.TrackKind == tkAudio) return kNoVolume;
  const int k = rec.TrackKind;
  const std::int32_t mode = (k == 3 || k == 4 || k == 6) ? 4 : 0;
  // The mode is set before the read procedure is fetched, and the same mode is passed to the read
  // itself.
  if (Device->SetReadMode(&rec, mode) != HW_OK) return kNoVolume;
  TProcEntry<TReadProc> read;
  if (Device->GetReadProc(&read) != HW_OK || read.Proc == nullptr) return kNoVolume;
  // ISO 9660 puts its volume descriptors from sector 16 of the track's data onwards: Start 0 with
  // a pregap of 150 gives address 166.
  const std::int32_t address = rec.Start + rec.Pregap + 16;
  if (read.Proc(read.Handle, address, 1, mode, buffer) != HW_OK) return kNoVolume;
  const auto h = orv::discrec::TIsoDescriptorHeader::Decode(orv::discrec::TByteWindow(buffer, 2048));
  return h && h->type == std::uint8_t(orv::discrec::TIsoDescriptorType::Primary) ? 0 : kNoVolume;
}
