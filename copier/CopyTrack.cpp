#include "copier/CopyTrack.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/registry/TempFiles.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "copier/CopyMods.h"
#include "copier/CopyTrackList.h"
#include "copier/Settings.h"
#include "copier/ZLibLarge.h"
#include "engine/EngineSettings.h"
#include "engine/StatusDisplay.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

namespace {
constexpr std::int32_t kMaxRequest = 65536;
std::string Num(std::int64_t v) { return std::to_string(v); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
const char* PartName(int part) { return part == tpPregap ? "Pre Gap" : part == tpData ? "Data" : "Post Gap"; }
}  // namespace

TCopyCDTrack::TCopyCDTrack(TCopyTrackList* owner, TStatusDisplay* display, std::int32_t sectorMode,
                           std::int32_t sectorSize, const orv::hw::TTrackInfo& trackInfo, ICDRomDevice* device)
    : Owner(owner), StatusDisplay(display), Device(device), TrackInfo(trackInfo) {
  SectorMode = sectorMode;
  SectorSize = sectorSize;
  Reopenable = true;   // every pass reads the drive or the data file again from the start
  TrackKind = trackInfo.TrackKind;
  DataKind = TrackKind == tkAudio ? 1 : 0;
  SourceByteOrder = 1;
  if (Device) {
    TCapabilities caps{};
    if (Device->GetCapabilities(&caps) == HW_OK) SourceByteOrder = caps.AudioByteOrder;
  }
  if (Owner->Modifications && Owner->Modifications->HasSkipTrack(trackInfo.TrackNumber)) Skip = true;
  PostgapToRead = std::max<std::int32_t>(trackInfo.Postgap, 0);
  Length = trackInfo.Length;
  Pregap = std::max<std::int32_t>(trackInfo.Pregap, 0);
  Postgap = PostgapToRead;
}

TCopyCDTrack::~TCopyCDTrack() {
  CloseFile();
  // The job's temporary file goes with its track: other jobs' files are theirs.
  if (TempFile && !FileName.empty()) {
    try {
      DeleteTempFile(FileName);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Temporary file \"%s\" is left: %s\n", FileName.c_str(), e.what());
    }
  }
}

bool TCopyCDTrack::Compressed() const {
  if (TrackKind == tkAudio) return FileType == ftCompressedData;
  return FileType == ftCompressedData || (Owner->ImageMode != 2 && Owner->Profile.UseCompression());
}

bool TCopyCDTrack::PartStored(int part) const {
  if (part == tpPregap) return HasPregapData;
  if (part == tpPostgap) return HasPostgapData;
  return true;
}

std::int32_t TCopyCDTrack::PartStart(int part) const {
  // A data file's pre-gap begins with the run-out blocks stored in front of it.
  // Read from the disc into the file, the pre-gap begins with its first stored sector.
  if (part == tpPregap)
    return -std::max<std::int32_t>(TrackInfo.Pregap, 0) + (ReadingFromDisc ? PregapUnstored : -FileRunOut);
  if (part == tpData) return 0;
  return TrackInfo.Length;
}

void TCopyCDTrack::Prepare(bool onTheFly) {
  OnTheFly = onTheFly;
  Length = TrackInfo.Length;
  Postgap = std::max<std::int32_t>(TrackInfo.Postgap, 0);
  Control = TrackInfo.Control;
  Session = std::max<std::int32_t>(TrackInfo.Session, 1);
  StartSector = TrackInfo.Start;
  TrackKind = TrackInfo.TrackKind;
  // The run-out blocks of a track-at-once data track before this one belong to this track's
  // pre-gap as a writer sees the layout: written at once, the copy keeps the source's position.
  Pregap = std::max<std::int32_t>(TrackInfo.Pregap, 0) + RunOutBefore;
  if (TrackInfo.TrackNumber == 1) Pregap = std::max<std::int32_t>(Pregap, 150);
}

void TCopyCDTrack::FillCueEntry(TCueSheetEntry& entry) {
  TCreateCDTrack::FillCueEntry(entry);
  entry.Indexes = nullptr;   // no index points
  if (TrackInfo.ISRCValid) {
    std::memcpy(entry.ISRC, TrackInfo.ISRC, 12);
    entry.ISRCCodeValid = 255;
  }
}

bool TCopyCDTrack::CheckCancelled() { return StatusDisplay && StatusDisplay->IsCancelled(); }

void TCopyCDTrack::CloseFile() {
  FDecompression.reset();
  FFileStream.reset();
  FDataStream = nullptr;
}

void TCopyCDTrack::Reset() {
  if (!OnTheFly && Owner->ImageMode != 2) {
    CloseFile();
    if (!FileName.empty()) {
      if (TempFile) {
        DeleteTempFile(FileName);
      } else if (Owner->ImageMode == 1) {
        // The image's own files only: its data file and its cue sheet.
        DeleteTrackImage(FileName);
        if (!Owner->CueSheetName.empty()) DeleteTrackImage(Owner->CueSheetName);
        if (!Owner->CDTextFile.empty()) DeleteTrackImage(Owner->CDTextFile);
      }
    }
  }
  Ready = false;
}

void TCopyCDTrack::DropStoredGaps() {
  if (HasPregapData) {
    HasPregapData = false;
    SkipSectors = std::max<std::int32_t>(TrackInfo.Pregap - PregapUnstored, 0) + FileRunOut;
  }
  HasPostgapData = false;
}

void TCopyCDTrack::MarkUnreadable(std::int32_t position, std::int32_t count) {
  if (count <= 0) return;
  if (!Unreadable.empty() && Unreadable.back().first + Unreadable.back().second == position) {
    Unreadable.back().second += count;
    return;
  }
  Unreadable.emplace_back(position, count);
}

// ---------------------------------------------------------------------------------------------
// Open: the track made ready, read into its data file unless it is read on the fly

void TCopyCDTrack::Open(bool onTheFly, std::int32_t mode) {
  OnTheFly = onTheFly;
  if (onTheFly || Skip) {
    Ready = true;
    ReadingFromDisc = Device != nullptr;
    FirstRead = true;
    // A disc copy's kept pre-gap is read from the source as the data file would have stored it.
    HasPregapData = ReadingFromDisc && !Skip && Owner->ImageMode == 0 && StorePregap && TrackInfo.Pregap > 0;
    return;
  }
  if (Owner->ImageMode == 2) {
    Ready = true;
    ReadingFromDisc = false;
    return;
  }
  TCopyProfile& profile = Owner->Profile;
  StatusDisplay->EnableCancel(true);
  StatusDisplay->SetProgress(0, StatusDisplay->TotalPosition);
  std::vector<std::uint8_t> buffer;
  std::unique_ptr<TLargeStream> file;
  std::unique_ptr<TLargeCompressionStream> compression;
  struct Cleanup {
    TCopyCDTrack* t;
    std::unique_ptr<TLargeCompressionStream>& c;
    std::unique_ptr<TLargeStream>& f;
    ~Cleanup() {
      c.reset();
      f.reset();
      t->ReadingFromDisc = false;
      if (t->CheckCancelled()) t->Reset();
      t->StatusDisplay->EnableCancel(false);
    }
  } cleanup{this, compression, file};

  if (FileName.empty()) {
    FileName = CreateTempFile(GlobalSettings().GetDataPath(0).toStdString());
    TempFile = true;
    FileOffset = 0;
  }
  const int trackCount = StatusDisplay->TrackCount.load();
  StatusDisplay->SetText(skStatus, 0,
                         trackCount > 1 ? QStringLiteral("Reading track %1 of %2").arg(TrackInfo.TrackNumber).arg(trackCount)
                                        : QStringLiteral("Reading track %1").arg(TrackInfo.TrackNumber));

  const bool raw = Owner->RawReading();
  const bool pregapToo = (raw || StorePregap) && TrackInfo.Pregap > PregapUnstored;
  const std::int32_t pregapStored = pregapToo ? static_cast<std::int32_t>(TrackInfo.Pregap) - PregapUnstored : 0;
  // A data file keeps the run-out blocks before a stored pre-gap as empty sectors: they are
  // known to be unreadable, so they are never read.
  const std::int32_t runOut = pregapToo ? RunOutBefore : 0;
  const std::int64_t sectors = static_cast<std::int64_t>(Length) + pregapStored + (raw ? PostgapToRead : 0) + runOut;
  const std::int64_t bytes = sectors * SectorSize;
  const std::string folder = Owner->TargetFolder();
  for (;;) {
    const std::int64_t free = DiskFreeBytes(folder);
    if (free < 0 || (Compressed() && TrackKind != tkAudio) || bytes <= free) break;
    // A track that does not fit fails the job: the copy would be incomplete.
    const int answer = StatusDisplay->MessageBox(
        QStringLiteral("%1 free disk space are required\nbut only %2 are available.\n\nDelete Files to gain free "
                       "disk space and press\n\"Retry\" or press \"Abort\" to stop the operation.")
            .arg(Q(SizeToText(bytes)), Q(SizeToText(free))),
        QStringLiteral("Warning"), MB_RETRYCANCEL | MB_ICONERROR);
    if (answer != IDRETRY) Abort();
  }

  if (mode == omWriteNext && Device) {
    // The source disc must be the one the list was read from.
    for (int attempt = 0;; ++attempt) {
      TDiscInfo now{};
      Device->Lock();
      const bool ok = Device->GetDiskInfo(&now, 2) == HW_OK;
      Device->Unlock();
      if (ok && now.TrackCount == Owner->DiscInfo.TrackCount && now.DiscId == Owner->DiscInfo.DiscId) break;
      TDeviceInfo info{};
      Device->GetDeviceInfo(&info);
      const int answer = StatusDisplay->MessageBox(
          QStringLiteral("Please insert the source Disc\nin device %1.\n\nPress OK after the Disc was inserted.")
              .arg(Q(orv::hw::GetFixedText(info.Name))),
          QStringLiteral("CD required"), MB_OKCANCEL | MB_ICONWARNING);
      if (answer != IDOK || attempt >= 20 || CheckCancelled()) Abort();
    }
  }

  StatusDisplay->SetTrackTotal(static_cast<std::int32_t>(sectors));
  ReadingFromDisc = true;
  // Reading into a file is not bound to the engine's buffers: larger requests cost the drive and
  // the file fewer calls.
  const std::int32_t chunk = std::max(std::clamp(orv::engine::EngineGlobalSettings().WriteSectorCount, 1, 32), 128);
  buffer.assign(static_cast<std::size_t>(chunk) * 2448, 0);

  const bool append = Owner->ImageMode == 1 && !Owner->SingleFiles && FileOffset > 0;
  if (append) {
    auto f = std::make_unique<TLargeFileStream>(FileName, 0, fmOpenReadWrite);
    f->SetSize(FileOffset);   // whatever a failed earlier run left behind this track goes
    f->Seek(0, soFromEnd);
    file = std::move(f);
  } else if (bytes > CopyPartSize && !(Owner->ImageMode == 1 && !Owner->SingleFiles)) {
    file = std::make_unique<TFilelistStream>(FileName, CopyPartSize, fmCreate);
  } else {
    file = std::make_unique<TLargeFileStream>(FileName, 0, fmCreate);
  }
  TLargeStream* out = file.get();
  if (Compressed()) {
    compression = std::make_unique<TLargeCompressionStream>(clFastest, *file);
    out = compression.get();
  }
  Unreadable.clear();
  FirstRead = true;
  HasPregapData = false;
  HasPostgapData = false;
  FileRunOut = runOut;
  if (runOut > 0) {
    const std::vector<std::uint8_t> empty(static_cast<std::size_t>(SectorSize), 0);
    for (std::int32_t k = 0; k < runOut; ++k) out->WriteBuffer(empty.data(), SectorSize);
    StatusDisplay->SetProgress(StatusDisplay->TrackPosition + runOut, StatusDisplay->TotalPosition + runOut);
  }
  if (pregapToo) {
    ReadPartIntoFile(tpPregap, pregapStored, *out, buffer);
    HasPregapData = true;
  }
  SecondFinish = !(profile.CopyPrecision() == TCopyProfile::cpRaw && TrackInfo.Postgap != 0);
  ReadPartIntoFile(tpData, Length, *out, buffer);
  if (raw && PostgapToRead > 0) {
    SecondFinish = true;
    ReadPartIntoFile(tpPostgap, PostgapToRead, *out, buffer);
    HasPostgapData = true;
    Postgap = PostgapToRead;
  }
  if (compression) compression->Finish();
  compression.reset();
  file.reset();
  Ready = true;
}

void TCopyCDTrack::ReadPartIntoFile(int part, std::int32_t count, TLargeStream& out, std::vector<std::uint8_t>& buffer) {
  const std::int32_t chunk = static_cast<std::int32_t>(buffer.size() / 2448);
  std::vector<std::uint8_t> info(static_cast<std::size_t>(chunk) * 41);
  const double mb = 1048576.0;
  auto lastReport = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  BeginPart(part);
  // The part is finished in every case; a read that stopped on an error already carries that
  // error, so a failed finish then adds nothing. A finish that fails after the part was read
  // fails the track, as any read error does.
  struct End {
    TCopyCDTrack* t;
    ~End() {
      if (!t) return;
      try {
        t->EndPart();
      } catch (...) {
      }
    }
  } end{this};
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t n = std::min(chunk, count - done);
    const auto t0 = std::chrono::steady_clock::now();
    const std::int32_t first = Position;
    const std::int32_t got = ReadSectors(buffer.data(), n, SectorSize, info.data(), 41);
    for (std::int32_t k = 0; k < got; ++k)
      if (info[static_cast<std::size_t>(k) * 41] == SectorInfoUnreadable) MarkUnreadable(first + k, 1);
    out.WriteBuffer(buffer.data(), static_cast<std::int64_t>(got) * SectorSize);
    done += got;
    StatusDisplay->SetProgress(StatusDisplay->TrackPosition + got, StatusDisplay->TotalPosition + got);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport >= std::chrono::milliseconds(100)) {
      lastReport = now;
      const double ms = std::max<double>(1, std::chrono::duration<double, std::milli>(now - t0).count());
      StatusDisplay->SetText(skProgressNoLog, 0,
                             QStringLiteral("%1 MB of %2 MB (%3 KB/s)")
                                 .arg(Q(FormatNumberN(done * double(SectorSize) / mb, 0)))
                                 .arg(Q(FormatNumberN(Length * double(SectorSize) / mb, 0)))
                                 .arg(Q(FormatNumberN(got * double(SectorSize) / ms * 1000 / 1024, 2))));
    }
    if (CheckCancelled()) {
      StatusDisplay->EnableCancel(false);
      StatusDisplay->SetText(skStatus, sfLog, QStringLiteral("Canceling..."));
      RaiseUserBreak();
    }
    if (got <= 0) throw ECDReadError("Reading of track " + Num(TrackInfo.TrackNumber) + " delivered no data.");
  }
  end.t = nullptr;
  EndPart();
}

// ---------------------------------------------------------------------------------------------
// The engine's read protocol

void TCopyCDTrack::SendPartRequest(std::uint32_t code, const char* failure) {
  TReadPartRequest r;
  r.Code = code;
  r.Track = &TrackInfo;
  r.Part = static_cast<std::uint8_t>(Part);
  r.SectorMode = SectorMode;
  r.SectorSize = SectorSize;
  if (Device->ExecuteRequest(&r) != HW_OK) throw Exception(failure);
}

void TCopyCDTrack::BeginPart(std::int32_t part) {
  Part = part;
  FPartEnd = part == tpPregap ? 0 : PartStart(part) + (part == tpData ? Length : PostgapToRead);
  if (!ReadingFromDisc) {
    const bool firstStored = part == (HasPregapData ? tpPregap : tpData);
    if (!FFileStream) {
      if (FileName.empty()) throw Exception("Track " + Num(TrackInfo.TrackNumber) + " has no data file.");
      FFileStream = std::make_unique<TFilelistStream>(FileName, CopyPartSize, fmOpenRead);
    }
    if (firstStored) {
      FDecompression.reset();
      if (FFileStream->Seek(FileOffset, soFromBeginning) != FileOffset)
        throw Exception("The data file \"" + FileName + "\" is shorter than its tracks.");
      if (Compressed()) FDecompression = std::make_unique<TLargeDecompressionStream>(*FFileStream);
      FDataStream = FDecompression ? static_cast<TLargeStream*>(FDecompression.get()) : FFileStream.get();
      if (SkipSectors > 0) {
        const std::int64_t skip = static_cast<std::int64_t>(SkipSectors) * StoredSize();
        const std::int64_t before = FDataStream->GetPosition();
        if (FDataStream->Seek(skip, soFromCurrent) != before + skip)
          throw Exception("The data file \"" + FileName + "\" is shorter than its tracks.");
      }
      Position = PartStart(part);
    }
    return;
  }
  TCopyProfile& profile = Owner->Profile;
  Device->Lock();
  Device->SetReadMode(&TrackInfo, SectorMode);
  Device->SetReadSpeed(TrackKind == tkAudio ? profile.AudioReadSpeed() : profile.DataReadSpeed());
  LastGoodPosition = -1;
  if (profile.SetReadRetriesHardwareFlag()) Device->SetReadRetries(profile.ReadRetriesHardware());
  FReadRequest = TReadSectorsRequest{};
  FReadRequest.Track = &TrackInfo;
  FReadRequest.Part = static_cast<std::uint8_t>(part);
  FReadRequest.SectorMode = SectorMode;
  FReadRequest.SectorSize = SectorSize;
  if (FirstRead) {
    const std::string t = Num(TrackInfo.TrackNumber);
    SendPartRequest(ER_READ_TRACK_START, ("Reading of track " + t + " could not be initalized.").c_str());
  }
  SendPartRequest(ER_READ_PART_BEGIN, ("Reading of track data could not be inialized (Track " +
                                       Num(TrackInfo.TrackNumber) + ": " + PartName(part) + ").")
                                          .c_str());
  if (FirstRead) {
    FirstRead = false;
    Position = PartStart(part);
  }
  FReadRequest.Code = ER_READ_SECTORS;
  if (Owner->SubchannelSize > 0) {
    const bool pw = Owner->SubchannelSize == 96;
    const int k = TrackKind == tkAudio ? 2 : TrackKind == tkMode2 ? 1 : 0;
    Owner->SubchannelOffset = pw ? Owner->Capabilities.SubchannelOffset96[k] : Owner->Capabilities.SubchannelOffset[k];
    TCapabilities caps{};
    if (Device->GetCapabilities(&caps) == HW_OK)
      Owner->SubchannelOffset = pw ? caps.SubchannelOffset96[k] : caps.SubchannelOffset[k];
  } else {
    Owner->SubchannelOffset = 0;
  }
}

void TCopyCDTrack::EndPart() {
  if (!ReadingFromDisc) {
    const bool lastStored = Part == (HasPostgapData ? tpPostgap : tpData);
    if (lastStored || Part == tpPostgap) {
      const bool whole = Position >= FPartEnd;
      if (FDecompression && whole) {
        // The track's data must end where its zlib stream does: a stream cut short, or one that
        // goes on, is a damaged file.
        std::uint8_t b = 0;
        if (FDecompression->Read(&b, 1) != 0 || !FDecompression->AtStreamEnd())
          throw EDecompressionError("The compressed data of track " + Num(TrackInfo.TrackNumber) +
                                    " does not end where the track does.");
      }
      CloseFile();
    }
    return;
  }
  Device->Unlock();
  const std::string failure = "Reading of track " + Num(TrackInfo.TrackNumber) + " could not be finished.";
  SendPartRequest(ER_READ_PART_FINISH, failure.c_str());
  if (SecondFinish) {
    SecondFinish = false;
    SendPartRequest(ER_READ_PART_FINISH, failure.c_str());
  }
  FirstRead = true;
}

std::int32_t TCopyCDTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                       std::uint8_t* infoArea, std::int32_t infoStep) {
  if (count <= 0) return 0;
  if (count > kMaxRequest) count = kMaxRequest;
  const std::int32_t step = sectorSize > 0 ? sectorSize : SectorSize;
  if (ReadingFromDisc) return ReadFromDrive(buffer, count, step, infoArea, infoStep);
  if (!FDataStream) throw Exception("Track " + Num(TrackInfo.TrackNumber) + " is not open for reading.");
  if (infoArea && infoStep > 0) std::memset(infoArea, 0, static_cast<std::size_t>(count) * static_cast<std::size_t>(infoStep));
  // The pre-gap's sectors no file holds come first, as silence.
  const std::int32_t unstoredEnd = -std::max<std::int32_t>(TrackInfo.Pregap, 0) + PregapUnstored;
  const std::int32_t silent = Part == tpPregap && PregapUnstored > 0 ? std::clamp(unstoredEnd - Position, 0, count) : 0;
  for (std::int32_t k = 0; k < silent; ++k)
    std::memset(buffer + static_cast<std::size_t>(k) * step, 0, static_cast<std::size_t>(SectorSize));
  std::uint8_t* const fromFile = buffer + static_cast<std::size_t>(silent) * step;
  const std::int32_t inFile = count - silent;
  const std::int32_t stored = StoredSize();
  const std::int64_t wanted = static_cast<std::int64_t>(inFile) * SectorSize;
  if (FileType == ftWave && Part == tpData && Position + count >= Length && step == SectorSize && stored == SectorSize) {
    // A wave file's samples need not fill the track's last sector: the rest of it is silence.
    const std::int64_t got = FDataStream->Read(fromFile, wanted);
    if (wanted - got >= SectorSize)
      throw Exception("The data file \"" + FileName + "\" is shorter than its tracks.");
    std::memset(fromFile + got, 0, static_cast<std::size_t>(wanted - got));
  } else if (step == SectorSize && stored == SectorSize) {
    FDataStream->ReadBuffer(fromFile, wanted);
  } else {
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(stored));
    for (std::int32_t k = 0; k < inFile; ++k) {
      FDataStream->ReadBuffer(sector.data(), stored);
      std::memcpy(fromFile + static_cast<std::size_t>(k) * step, sector.data(),
                  static_cast<std::size_t>(std::min(stored, SectorSize)));
    }
  }
  const std::int32_t start = Position;
  Position += count;
  // The sectors written as unreadable when the track was read, and the mark-error items: the
  // marks reach every copy made from the file.
  if (infoArea && infoStep > 0) {
    for (const auto& r : Unreadable)
      for (std::int32_t p = std::max(r.first, start); p < std::min(r.first + r.second, start + count); ++p)
        infoArea[static_cast<std::size_t>(p - start) * infoStep] = SectorInfoUnreadable;
    if (Owner->Modifications) {
      int at = -1;
      while (auto m = Owner->Modifications->FindItem(mkMarkError, start, at, count, &at))
        for (std::int32_t p = std::max(m->Position, start); p < std::min(m->Position + m->Extent, start + count); ++p)
          infoArea[static_cast<std::size_t>(p - start) * infoStep] = SectorInfoUnreadable;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Reading from the drive

bool TCopyCDTrack::TryRead(std::int32_t position, std::int32_t count, std::uint8_t* dest) {
  FReadRequest.Code = ER_READ_SECTORS;
  FReadRequest.Count = count;
  FReadRequest.Position = position;
  FReadRequest.Buffer = dest;
  return Device->ExecuteRequest(&FReadRequest) == HW_OK;
}

bool TCopyCDTrack::ReadAroundEmptySectors(std::int32_t position, std::int32_t count, std::uint8_t* dest) {
  constexpr std::int32_t kRawSize = 2352;
  if (TrackKind == tkAudio || SectorSize >= kRawSize || Owner->SourceIsDvd() || count <= 0) return false;
  const std::int32_t rawMode = TrackKind == tkMode1 ? 16 : 21;   // "Mode 1 RAW", "Mode 2 XA RAW"
  if (!(Owner->Capabilities.ReadSectorModes & (1u << rawMode))) return false;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(count) * kRawSize);
  TReadSectorsRequest r = FReadRequest;
  r.Code = ER_READ_SECTORS;
  r.SectorMode = rawMode;
  r.SectorSize = kRawSize;
  r.Count = count;
  r.Position = position;
  r.Buffer = raw.data();
  Device->SetReadMode(&TrackInfo, rawMode);
  const bool rawRead = Device->ExecuteRequest(&r) == HW_OK;
  Device->SetReadMode(&TrackInfo, SectorMode);
  if (!rawRead) return false;
  std::vector<bool> empty(static_cast<std::size_t>(count));
  bool any = false;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::uint8_t* p = raw.data() + static_cast<std::size_t>(k) * kRawSize;
    empty[static_cast<std::size_t>(k)] = std::all_of(p, p + kRawSize, [](std::uint8_t b) { return b == 0; });
    any = any || empty[static_cast<std::size_t>(k)];
  }
  if (!any) return false;
  auto at = [&](std::int32_t k) { return dest + static_cast<std::size_t>(k) * SectorSize; };
  for (std::int32_t k = 0; k < count;) {
    std::int32_t e = k;
    const bool isEmpty = empty[static_cast<std::size_t>(k)];
    while (e < count && empty[static_cast<std::size_t>(e)] == isEmpty) ++e;
    if (!isEmpty && !TryRead(position + k, e - k, at(k))) return false;
    k = e;
  }
  for (std::int32_t k = 0; k < count;) {
    if (!empty[static_cast<std::size_t>(k)]) {
      ++k;
      continue;
    }
    std::int32_t e = k;
    while (e < count && empty[static_cast<std::size_t>(e)]) ++e;
    std::memset(at(k), 0, static_cast<std::size_t>(e - k) * SectorSize);
    // Said once for empty sectors one after another, however many requests read them.
    if (position + k != FEmptyEnd)
      StatusDisplay->SetText(skStatus, sfLog,
                             QStringLiteral("Track %1: empty sectors (all zeros, as the run-out of a pressed disc) from "
                                            "position %2 on are copied as sectors of zeros.")
                                 .arg(TrackInfo.TrackNumber)
                                 .arg(position + k));
    FEmptyEnd = position + e;
    k = e;
  }
  return true;
}

bool TCopyCDTrack::ReadPastLinkBlocks(std::int32_t position, std::int32_t count, std::uint8_t* dest) {
  if (!(TrackInfo.Packets & tpkPacketWritten) || count <= 0) return false;
  // The most link blocks between two packets: a CD's run-out, link and run-in blocks; on a DVD
  // the padding of a partly written ECC block and one ECC block of link.
  const std::int32_t longest = Owner->SourceIsDvd() ? 31 : 7;
  auto at = [&](std::int32_t k) { return dest + static_cast<std::size_t>(k) * SectorSize; };
  std::vector<std::pair<std::int32_t, std::int32_t>> links;   // (first sector index, count)
  for (std::int32_t k = 0; k < count; ++k) {
    if (TryRead(position + k, 1, at(k))) continue;
    if (!links.empty() && links.back().first + links.back().second == k) ++links.back().second;
    else links.emplace_back(k, 1);
    if (links.back().second > longest) return false;
    if (CheckCancelled()) RaiseUserBreak();
  }
  for (const auto& [k, n] : links) {
    std::memset(at(k), 0, static_cast<std::size_t>(n) * SectorSize);
    StatusDisplay->SetText(skStatus, sfLog,
                           QStringLiteral("Track %1 is written in packets: its link blocks at positions %2 to %3 are "
                                          "copied as sectors of zeros.")
                               .arg(TrackInfo.TrackNumber)
                               .arg(position + k)
                               .arg(position + k + n - 1));
  }
  return true;
}

void TCopyCDTrack::ReadRun(std::int32_t position, std::int32_t n, std::uint8_t* dest, std::int32_t step,
                           std::uint8_t* info, std::int32_t infoStep, std::int32_t requestStart) {
  TCopyProfile& profile = Owner->Profile;
  const int retries = std::clamp(profile.ReadRetriesSoftware(), 0, 100);
  // Contiguous buffer for the run when the engine's step differs from the sector size.
  const bool direct = step == SectorSize;
  std::vector<std::uint8_t> scratch;
  std::uint8_t* target = dest;
  if (!direct) {
    scratch.resize(static_cast<std::size_t>(n) * SectorSize);
    target = scratch.data();
  }
  auto place = [&](std::int32_t k) {
    if (!direct)
      std::memcpy(dest + static_cast<std::size_t>(k) * step, scratch.data() + static_cast<std::size_t>(k) * SectorSize,
                  SectorSize);
  };
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0) {
      StatusDisplay->SetText(skProgress, sfLog,
                             QStringLiteral("Read error at position %1: retry %2 of %3").arg(position).arg(attempt).arg(retries));
      if (CheckCancelled()) RaiseUserBreak();
    }
    if (TryRead(position, n, target) ||
        (attempt == 0 && (ReadAroundEmptySectors(position, n, target) || ReadPastLinkBlocks(position, n, target)))) {
      for (std::int32_t k = 0; k < n; ++k) place(k);
      LastGoodPosition = position + n;
      return;
    }
  }
  const auto handling = profile.ErrorHandling();
  if (handling == TCopyProfile::ehStop)
    throw ECDReadError("Error reading " + Num(n) + " sectors from position " + Num(position) + " in track " +
                       Num(TrackInfo.TrackNumber));
  const std::uint8_t flag = handling == TCopyProfile::ehCopy ? SectorInfoUnreadable : SectorInfoErrorIgnored;
  auto sectorAt = [&](std::int32_t k) { return dest + static_cast<std::size_t>(k) * step; };
  auto flagSector = [&](std::int32_t k) {
    std::memset(sectorAt(k), 0, static_cast<std::size_t>(SectorSize));   // never the bytes of a former read
    if (info && infoStep > 0) info[static_cast<std::size_t>(position + k - requestStart) * infoStep] = flag;
  };
  std::vector<std::uint8_t> probe(static_cast<std::size_t>(SectorSize));
  for (std::int32_t k = 0; k < n; ++k) {
    if (TryRead(position + k, 1, sectorAt(k)) || ReadAroundEmptySectors(position + k, 1, sectorAt(k))) continue;
    if (CheckCancelled()) RaiseUserBreak();
    flagSector(k);
    const std::int32_t failing = position + k;
    StatusDisplay->SetText(skProgress, sfLog,
                           QStringLiteral("Unreadable sector at position %1 of track %2").arg(failing).arg(TrackInfo.TrackNumber));
    if (!profile.ErrorSeek()) continue;
    // Search forward for the end of the unreadable area.
    const std::int32_t range = std::max(profile.ErrorSeekRange(), 1);
    const std::int32_t limit = FPartEnd;
    auto covered = [&](std::int32_t b) {
      return Owner->Modifications && Owner->Modifications->FindItem(mkExclude, b, -1, 1) != nullptr;
    };
    std::int32_t b = failing;
    bool readable = false;
    while (b < limit && !covered(b)) {
      if (CheckCancelled()) RaiseUserBreak();
      if (TryRead(b, 1, probe.data())) {
        readable = true;
        break;
      }
      b += range;
    }
    if (readable && range > 1)
      while (b - 1 > failing && TryRead(b - 1, 1, probe.data())) --b;
    b = std::min(b, limit);
    StatusDisplay->SetText(skProgress, sfLog,
                           QStringLiteral("Unreadable area of track %1 from position %2 to %3 excluded")
                               .arg(TrackInfo.TrackNumber)
                               .arg(failing)
                               .arg(b - 1));
    if (b > failing + 1 && Owner->Modifications) {
      auto item = std::make_unique<TModExclude>(failing, b - failing);
      item->AutoCreated = true;
      Owner->Modifications->AddItem(std::move(item));
    }
    // The rest of the area inside this run goes out zeroed and flagged; reading goes on after it.
    const std::int32_t stop = std::min(b, position + n);
    for (std::int32_t j = failing + 1; j < stop; ++j) flagSector(j - position);
    k = stop - position - 1;
  }
}

void TCopyCDTrack::Realign(std::uint8_t* buffer, std::int32_t count, std::int32_t step, std::uint8_t*, std::int32_t,
                           std::int32_t start, std::int32_t&) {
  const std::int32_t o = Owner->SubchannelOffset;
  const std::int32_t size = Owner->SubchannelSize;
  if (o == 0 || size <= 0) return;
  auto sub = [&](std::int32_t k) { return buffer + static_cast<std::size_t>(k) * step + 2352; };
  // The drive delivers sector k with the subchannel of sector k - o: sector j's own is at j + o.
  const std::int32_t shift = o < 0 ? -o : o;
  const std::int32_t moved = std::max<std::int32_t>(count - shift, 0);
  if (o > 0) {
    for (std::int32_t k = 0; k < moved; ++k) std::memmove(sub(k), sub(k + o), static_cast<std::size_t>(size));
  } else {
    for (std::int32_t k = count - 1; k >= shift; --k) std::memmove(sub(k), sub(k - shift), static_cast<std::size_t>(size));
  }
  // The sectors whose subchannel lies outside this request get it as it lies on the disc.
  const std::int32_t edge = count - moved;
  const std::int32_t from = o > 0 ? moved : 0;
  std::vector<std::uint8_t> fresh(static_cast<std::size_t>(edge) * size);
  TReadSectorsRequest r = FReadRequest;
  r.Code = ER_READ_SUBCHANNEL;
  r.Count = edge;
  r.Position = start + from;
  r.Buffer = fresh.data();
  if (edge > 0) {
    if (Device->ExecuteRequest(&r) != HW_OK)
      throw Exception("Subchannel data could not be created for sector " + Num(start + from));
    for (std::int32_t k = 0; k < edge; ++k)
      std::memcpy(sub(from + k), fresh.data() + static_cast<std::size_t>(k) * size, static_cast<std::size_t>(size));
  }
}

std::int32_t TCopyCDTrack::ReadFromDrive(std::uint8_t* buffer, std::int32_t count, std::int32_t step,
                                         std::uint8_t* info, std::int32_t infoStep) {
  if (info && infoStep > 0) std::memset(info, 0, static_cast<std::size_t>(count) * static_cast<std::size_t>(infoStep));
  const std::int32_t start = Position;
  const std::int32_t end = start + count;
  auto dest = [&](std::int32_t sector) { return buffer + static_cast<std::size_t>(sector - start) * step; };
  // Sectors an error seek excluded are the unreadable area: zeroed and flagged as the profile's
  // error handling says; the user's exclude items are only zeroed.
  const auto handling = Owner->Profile.ErrorHandling();
  const std::uint8_t seekFlag = handling == TCopyProfile::ehCopy     ? SectorInfoUnreadable
                                : handling == TCopyProfile::ehIgnore ? SectorInfoErrorIgnored
                                                                     : 0;
  const TModification* current = nullptr;
  auto zero = [&](std::int32_t from, std::int32_t to) {
    for (std::int32_t s = from; s < to; ++s) {
      std::memset(dest(s), 0, static_cast<std::size_t>(SectorSize));
      if (current && current->AutoCreated && seekFlag && info && infoStep > 0 && s >= current->Position &&
          s < current->Position + current->Extent)
        info[static_cast<std::size_t>(s - start) * infoStep] = seekFlag;
    }
  };
  TModificationList* mods = Owner->Modifications;
  int at = -1;
  // The next exclude item of positive length overlapping [from, end).
  auto nextExclude = [&](std::int32_t from) -> std::unique_ptr<TModification> {
    if (!mods || from >= end) return nullptr;
    while (auto m = mods->FindItem(mkExclude, from, at, end - from, &at))
      if (m->Extent > 0) return m;
    return nullptr;
  };
  auto excl = nextExclude(start);
  current = excl.get();
  if (excl && excl->Position <= start && static_cast<std::int64_t>(excl->Position) + excl->Extent >= end) {
    // Wholly excluded: zeros, and the drive is not asked.
    zero(start, end);
    Position = end;
    return count;
  }
  while (Position < end) {
    std::int32_t n = 0, skipped = 0;
    if (excl && excl->Position > Position) {
      n = std::min(excl->Position, end) - Position;
      skipped = static_cast<std::int32_t>(std::min<std::int64_t>(end - std::min(excl->Position, end), excl->Extent));
    } else if (excl) {
      const std::int32_t after = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(excl->Position) + excl->Extent, end));
      zero(Position, after);
      Position = after;
      n = end - Position;
      excl = nextExclude(Position);
      current = excl.get();
      if (excl && excl->Position > Position) {
        n = std::min(excl->Position, end) - Position;
        skipped = static_cast<std::int32_t>(std::min<std::int64_t>(end - std::min(excl->Position, end), excl->Extent));
      } else if (excl) {
        continue;
      }
    } else {
      n = end - Position;
    }
    if (n > 0) ReadRun(Position, n, dest(Position), step, info, infoStep, start);
    zero(Position + n, Position + n + skipped);
    Position += n + skipped;
    excl = nextExclude(Position);
    current = excl.get();
  }
  // Mark-error items: those sectors are written as unreadable.
  if (mods && info && infoStep > 0) {
    int m = -1;
    while (auto item = mods->FindItem(mkMarkError, start, m, count, &m))
      for (std::int32_t p = std::max(item->Position, start); p < std::min(item->Position + item->Extent, end); ++p)
        info[static_cast<std::size_t>(p - start) * infoStep] = SectorInfoUnreadable;
  }
  // Patch items inside the request, each applied once, never beyond its sector.
  if (mods) {
    int m = -1;
    while (auto item = mods->FindItem(mkPatch, start, m, count, &m))
      static_cast<TModPatch&>(*item).ApplyTo(dest(item->Position), SectorSize);
  }
  std::int32_t delivered = count;
  Realign(buffer, count, step, info, infoStep, start, delivered);
  TPrepareDataRequest prep;
  prep.Track = &TrackInfo;
  prep.Part = static_cast<std::uint8_t>(Part);
  prep.SectorMode = SectorMode;
  prep.SectorSize = SectorSize;
  prep.Count = step == SectorSize ? delivered : 0;
  prep.Position = start;
  prep.Buffer = buffer;
  prep.NoRepair = Owner->Profile.RepairSubchannelData() ? 0 : 1;
  prep.Info = info;
  prep.InfoStep = infoStep > 0 ? infoStep : 41;
  if (step == SectorSize && Device->ExecuteRequest(&prep) != HW_OK)
    throw Exception("Data for sector " + Num(start) + " could not be prepared");
  return delivered;
}
