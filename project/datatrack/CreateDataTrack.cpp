#include "project/datatrack/CreateDataTrack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "base/settings/DWRSett.h"
#include "base/appsettings/Settings.h"
#include "base/registry/TempFiles.h"
#include "base/tools/Tools.h"
#include "engine/StatusDisplay.h"
#include "platform/fileio/ReadAhead.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/TextFormat.h"

namespace {

// Form 2 files of a Video CD's data track (segment play items: stills and short clips) hold MPEG
// packs. A player and the Video CD readers find their content by the sub-header: a sector whose
// pack carries video gets file 1, the channel of its stream (1 motion video, 2 normal still,
// 3 high-resolution still), real time, video and coding 0x0F; audio gets channel 1, real time,
// audio and coding 0x7F; other packs (padding) file 1 and real time. The play item is the whole
// file (a still is built as a full segment, the zeros after its stream included): only the file's
// last sector, which the layout marked, ends the record and the file, never the sector of the
// program end code, or a reader stops there and takes a play item shorter than its file. Sectors
// without a pack (the zeros after a stream) belong to the item too: file 1 and real time like
// padding, since a reader takes a sector of file 0 without any mark for the end of the stream.
// The EDC covers the sub-header and is made again.
void MarkMpegForm2Sector(std::uint8_t* s) {
  std::uint8_t* data = s + 8;
  const bool pack = data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA;
  std::uint8_t fn = 1, cn = 0, submode = 0x60, coding = 0;
  for (int i = 12; pack && i + 4 <= 2324; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::uint8_t id = data[i + 3];
    if (id >= 0xE0 && id <= 0xEF) {
      cn = static_cast<std::uint8_t>(id == 0xE1 ? 2 : id == 0xE2 ? 3 : 1);
      submode |= 0x02;
      coding = 0x0F;
      break;
    }
    if (id >= 0xC0 && id <= 0xDF) {
      cn = 1;
      submode |= 0x04;
      coding = 0x7F;
      break;
    }
  }
  // The end of the file the layout marked stays marked.
  submode |= static_cast<std::uint8_t>(s[2] & 0x81);
  const std::uint8_t sub[4] = {fn, cn, submode, coding};
  std::memcpy(s, sub, 4);
  std::memcpy(s + 4, sub, 4);
  const std::uint32_t edc = orv::vdrive::codec::ComputeEdc(s, 2332);
  for (int i = 0; i < 4; ++i) s[2332 + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

}  // namespace

namespace orv::datatrack {

using orv::project::FormatText;

const char* const kFileShorterText =
    "The file \"%s\" could not be read completely: it is shorter than when the track was prepared.";
const char* const kFileGrewText =
    "The file \"%s\" grew while it was written: the disc holds the %s bytes it had when the track was prepared.";
const char* const kLayoutOrderText = "The file system layout of the data track is inconsistent.";

namespace {

constexpr std::uint32_t kSmallFile = 32768;
constexpr std::int64_t kCopyBlock = 65535;
// Threads reading small files ahead: four keep one consumer busy on trees of tiny files.
constexpr unsigned kReadAheadThreads = 4;

// A file entry read from disk (not from memory or a drive), whose bytes may be read ahead.
bool ReadFromDisk(TFolderFile& entry) {
  return dynamic_cast<TMemFolderFile*>(&entry) == nullptr && dynamic_cast<TDirectIOFolderFile*>(&entry) == nullptr;
}

}  // namespace

TCreateDataTrack::TCreateDataTrack(TCreateTrackList* trackList, std::function<TLayoutTarget()> target,
                                   TStatusDisplay* statusDisplay, TTreeDataTrack* node)
    : FTrackList(trackList), FTarget(std::move(target)), FNode(node), FStatusDisplay(statusDisplay) {
  FUDFCreator = std::make_unique<TUDFCreator>();
  TTrackInfo info;
  node->GetTrackInfo(info);
  DataKind = info.TrackMode;
}

TCreateDataTrack::~TCreateDataTrack() {
  StopReadAhead();
  CloseSource();
  FImageStream.reset();
  if (!FImageFileName.empty()) DeleteTempFile(FImageFileName);
}

std::uint32_t TCreateDataTrack::StartAddressInList() {
  const TLayoutTarget target = FTarget ? FTarget() : TLayoutTarget{};
  std::uint64_t address = target.FirstAddress;
  if (!FTrackList) return target.FirstAddress;
  // Every track before this one counts with its length and gaps: the first new track's data
  // begins at FirstAddress, each later one after the previous one's data, post-gap and its own
  // pre-gap.
  int index = -1;
  for (int i = 0; i < FTrackList->Count(); ++i)
    if (FTrackList->GetTrack(i) == this) index = i;
  if (index <= 0) return target.FirstAddress;
  const auto gaps = [&](std::int32_t pregap, std::int32_t postgap, std::int32_t mode) {
    return orv::engine::GapsOnDisc(pregap, postgap, mode, target.TrackAtOnce, target.NoGaps);
  };
  bool first = true;
  for (int i = 0; i < index; ++i) {
    TCreateCDTrack* t = FTrackList->GetTrack(i);
    if (!t || t->Skip) continue;
    const orv::engine::TGapsOnDisc g = gaps(t->Pregap, t->Postgap, t->SectorMode);
    if (!first) address += static_cast<std::uint32_t>(g.Pregap);
    address += static_cast<std::uint32_t>(std::max(0, t->Length)) + static_cast<std::uint32_t>(g.Postgap + g.RunOut);
    first = false;
  }
  if (!first) {
    TTrackInfo facts;
    FNode->GetTrackInfo(facts);
    address += static_cast<std::uint32_t>(gaps(static_cast<std::int32_t>(facts.Pregap), static_cast<std::int32_t>(facts.Postgap),
                                               static_cast<std::int32_t>(facts.SectorMode)).Pregap);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(address, 0xFFFFFFF0u));
}

void TCreateDataTrack::StartReadAhead(const std::function<bool(std::size_t)>& take) {
  StopReadAhead();
  std::vector<std::int64_t> sizes(FPositions.size(), -1);
  bool any = false;
  for (std::size_t i = 0; i < FPositions.size(); ++i) {
    TFolderFile& e = *FPositions[i].Entry;
    if (!orv::fileio::ReadAhead::Wanted(e.FSize) || !take(i) || FCollected.count(&e) != 0 || !ReadFromDisk(e)) continue;
    sizes[i] = e.FSize;
    any = true;
  }
  if (!any) return;
  // A file is opened and read on a reading thread as it would be here; what fails there fails
  // when the file's turn comes, with the same error.
  FAhead = std::make_unique<orv::fileio::ReadAhead>(std::move(sizes), [this](std::size_t index, std::uint8_t* out, std::size_t bytes) {
    const TFolderFile& e = *FPositions[index].Entry;
    TLargeFileStream source(e.FFileName, 0, fmOpenRead | fmShareDenyNone);
    const std::int64_t got = bytes > 0 ? source.Read(out, static_cast<std::int64_t>(bytes)) : 0;
    if (got != static_cast<std::int64_t>(bytes)) throw EReadError(FormatText(kFileShorterText, {e.FFileName}));
  }, kReadAheadThreads);
}

void TCreateDataTrack::StopReadAhead() { FAhead.reset(); }

void TCreateDataTrack::CopyToImage(TFolderFile& entry, const std::uint8_t* ahead, std::int64_t& done, std::int64_t total,
                                   bool progress) {
  const std::int64_t offset = FImageStream->Position();
  TEntrySource source;
  if (!ahead) source = OpenEntrySource(entry);
  std::vector<std::uint8_t> buffer(ahead ? 0 : static_cast<std::size_t>(kCopyBlock));
  std::int64_t left = entry.FSize;
  while (left > 0) {
    const std::int64_t want = std::min(left, kCopyBlock);
    const std::uint8_t* data = ahead ? ahead + (entry.FSize - left) : buffer.data();
    const std::int64_t got = ahead ? want : source.Stream->Read(buffer.data(), want);
    if (got != want) throw EReadError(FormatText(kFileShorterText, {entry.FFileName}));
    FImageStream->WriteBuffer(data, got);
    left -= got;
    done += got;
    if (progress) {
      TStatusDisplay* d = FContext.Display;
      if (d) d->SetProgress(total > 0 ? static_cast<std::int32_t>(done * 100 / total) : 0, 0);
      if (d && d->IsCancelled()) RaiseUserBreak();
    }
  }
  entry.FCollected = true;
  FCollected[&entry] = offset;
}

// Not on the fly: every file into the temporary image; on the fly, when the settings ask for
// it: the runs of small files.
void TCreateDataTrack::CopyFilesToImage(bool onTheFly, TStatusDisplay* display) {
  if (!onTheFly) {
    std::int64_t total = 0, done = 0;
    for (const TPosition& p : FPositions) total += p.Entry->FSize;
    if (display) {
      display->ShowStatusArgs(skStatus, 31, StatusDeviceNone, TextArgs(FNode->GetCaption()));
      display->SetTrackTotal(100);
      display->SetProgress(0, 0);
      display->SetTotal(-1);
    }
    StartReadAhead([](std::size_t) { return true; });
    for (std::size_t i = 0; i < FPositions.size(); ++i) {
      TFolderFile& e = *FPositions[i].Entry;
      CopyToImage(e, FAhead && FAhead->Has(i) ? FAhead->Take(i) : nullptr, done, total, true);
    }
    StopReadAhead();
    TellGrownFiles();
  } else if (FAllowCollecting && WizardSettings().FOptimizeFiles) {
    const std::size_t minRun = static_cast<std::size_t>(std::max(1, WizardSettings().FOptFileCount));
    if (display) {
      display->ShowStatus(skStatus, 30, StatusDeviceNone);
      display->SetTrackTotal(static_cast<std::int32_t>(FPositions.size()));
      display->SetProgress(0, 0);
      display->SetTotal(-1);
    }
    // The runs to collect first (a run still open after the last file is not collected), so
    // that their files can be read ahead; then, file by file in order, each run is copied when
    // the larger file that ends it comes up.
    std::vector<bool> collect(FPositions.size(), false);
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < FPositions.size(); ++i) {
      if (FPositions[i].Entry->FSize <= kSmallFile) continue;
      if (i - runStart >= minRun)
        for (std::size_t k = runStart; k < i; ++k) collect[k] = true;
      runStart = i + 1;
    }
    StartReadAhead([&collect](std::size_t i) { return collect[i]; });
    std::int64_t done = 0;
    std::int32_t step = 0;
    runStart = 0;
    for (std::size_t i = 0; i < FPositions.size(); ++i) {
      if (FPositions[i].Entry->FSize > kSmallFile) {
        for (std::size_t k = runStart; k < i; ++k) {
          if (!collect[k]) continue;
          TFolderFile& e = *FPositions[k].Entry;
          CopyToImage(e, FAhead && FAhead->Has(k) ? FAhead->Take(k) : nullptr, done, 0, false);
        }
        runStart = i + 1;
      }
      if (display) {
        display->SetProgress(++step, 0);
        if (display->IsCancelled()) RaiseUserBreak();
      }
    }
    StopReadAhead();
  }
}

void TCreateDataTrack::Prepare(bool onTheFly) {
  FOnTheFly = onTheFly;
  StopReadAhead();
  CloseSource();
  FPositions.clear();
  FCollected.clear();
  // The node reports to its own display when it has one, else to this creator's for the time of
  // the preparation.
  const bool lent = FNode->FStatusDisplay == nullptr && FStatusDisplay != nullptr;
  if (lent) FNode->FStatusDisplay = FStatusDisplay;
  struct TakeBack {
    TTreeDataTrack* node;
    bool lent;
    ~TakeBack() {
      if (lent) node->FStatusDisplay = nullptr;
    }
  } takeBack{FNode, lent};
  FContext.Display = FNode->FStatusDisplay;
  FContext.ReadsSources = true;
  TStatusDisplay* const display = FContext.Display;

  // 1. The layout (a new run for every preparation).
  if (FUDFCreator->Handle() != 0) FUDFCreator->DeInit();
  const TLayoutTarget target = FTarget ? FTarget() : TLayoutTarget{};
  FLayoutAddress = StartAddressInList();
  TTrackInfo facts;
  FNode->GetTrackInfo(facts);
  // On a disc the post-gap continues the layout (step 5): the volume ends with it.
  const std::int32_t postgap = static_cast<std::int32_t>(facts.Postgap);
  FContext.TrailingSectors = FTrackList != nullptr && !target.NoGaps ? static_cast<std::uint32_t>(std::max(0, postgap)) : 0;
  BuildLayout(*FNode, *FUDFCreator, target.DiscKind, target.DiscCapacity, FLayoutAddress, FContext);
  FUDFCreator->GetInfos(FInfos);
  if (FInfos.StartSectors + FInfos.EndSectors > FInfos.TotalSectors) throw Exception(kLayoutOrderText);

  // 2. The files in the library's order, checked: ascending, inside the file area.
  TUdfFilePosition pos{};
  std::uint64_t nextFree = FInfos.StartSectors;
  for (bool more = FUDFCreator->GetFirstFilePosition(pos); more; more = FUDFCreator->GetNextFilePosition(pos)) {
    auto* entry = static_cast<TFolderFile*>(pos.Object);
    if (!entry) throw Exception(kLayoutOrderText);
    const std::uint32_t unit = entry->FSubheaderType == shtVCDDataFile ? 2324 : 2048;
    const std::uint64_t sectors = (static_cast<std::uint64_t>(std::max<std::int64_t>(0, entry->FSize)) + unit - 1) / unit;
    if (sectors == 0) continue;
    if (pos.FirstSector < nextFree || pos.FirstSector + sectors > FInfos.TotalSectors - FInfos.EndSectors)
      throw Exception(kLayoutOrderText);
    FPositions.push_back({entry, pos.FirstSector, static_cast<std::uint32_t>(sectors), unit});
    nextFree = pos.FirstSector + sectors;
  }

  // 3. The temporary image file.
  FImageStream.reset();
  if (!FImageFileName.empty()) DeleteTempFile(FImageFileName);
  FImageFileName.clear();
  std::string folder;
  try {
    folder = GlobalSettings().GetDataPath(0).toStdString();
  } catch (const std::exception&) {
    folder.clear();
  }
  FImageFileName = CreateTempFile(folder);
  FImageStream = std::make_unique<TLargeFileStream>(FImageFileName, 0, fmCreate);

  // A cancel or a failure while files are copied ends the reading threads there and then.
  try {
    CopyFilesToImage(onTheFly, display);
  } catch (...) {
    StopReadAhead();
    throw;
  }

  // 4. Read the image back.
  FImageStream.reset();
  FImageStream = std::make_unique<TLargeFileStream>(FImageFileName, FILE_FLAG_SEQUENTIAL_SCAN, fmOpenRead | fmShareDenyWrite);

  // 5. The track's fields. A DVD has no gaps. On a disc the track writes its post-gap itself, so
  // that the layout's trailing area (the UDF anchor) is the track's last sector there; an image
  // (no track list) ends with the layout.
  Pregap = target.NoGaps ? 0 : static_cast<std::int32_t>(facts.Pregap);
  Postgap = target.NoGaps ? 0 : std::max<std::int32_t>(0, static_cast<std::int32_t>(facts.Postgap));
  HasPostgapData = FTrackList != nullptr && Postgap > 0;
  Control = facts.Control;
  SectorSize = facts.SectorSize;
  SectorMode = static_cast<std::int32_t>(facts.SectorMode);
  DataKind = facts.TrackMode;
  Session = 1;
  Reopenable = true;
  // A fixed size never cuts the laid-out track short.
  Length = static_cast<std::int32_t>(FNode->FSetTrackSize ? std::max(FNode->FTrackSize, FInfos.TotalSectors) : FInfos.TotalSectors);
}

void TCreateDataTrack::FillCueEntry(TCueSheetEntry& entry) {
  TCreateCDTrack::FillCueEntry(entry);
  if (ISRCCodeForCue(FNode->FISRC, entry.ISRC)) entry.ISRCCodeValid = 255;
  static const TCueIndexList kNoIndexes{};
  entry.NumOfIndexs = 0;
  entry.Indexes = &kNoIndexes;
}

void TCreateDataTrack::BeginPart(std::int32_t part) {
  StopReadAhead();
  CloseSource();
  // The post-gap continues the layout behind the data.
  FSectorIndex = part == tpPostgap ? static_cast<std::uint32_t>(Length) : 0;
  FFileIndex = 0;
  // Every pass reads the files from the first; the small ones are read ahead.
  if (part != tpPostgap) StartReadAhead([](std::size_t) { return true; });
}

void TCreateDataTrack::TellGrownFiles() {
  for (const TPosition& p : FPositions) {
    TFolderFile& e = *p.Entry;
    if (!ReadFromDisk(e) || FGrownTold.count(&e) != 0) continue;
    struct stat st {};
    if (::stat(e.FFileName.c_str(), &st) != 0 || st.st_size <= e.FSize) continue;
    FGrownTold.insert(&e);
    if (FContext.Display)
      FContext.Display->SetText(skWarning, sfLog,
                                QString::fromStdString(FormatText(kFileGrewText, {e.FFileName, std::to_string(e.FSize)})));
  }
}

void TCreateDataTrack::EndPart() {
  StopReadAhead();
  CloseSource();
  // Read from their sources as the disc was written: one that grew meanwhile is cut at its size.
  if (FOnTheFly) TellGrownFiles();
}

void TCreateDataTrack::CloseSource() {
  FSource.Owned.reset();
  FSource.Stream = nullptr;
  FSourceOf = nullptr;
  FSourceOffset = 0;
}

void TCreateDataTrack::ReleaseSources() {
  StopReadAhead();
  CloseSource();
  FNode->CloseSources();
}

void TCreateDataTrack::ReadFileSectors(const TPosition& p, std::uint8_t* out, std::uint32_t n) {
  const std::uint32_t ss = static_cast<std::uint32_t>(SectorSize);
  const std::int64_t from = static_cast<std::int64_t>(FSectorIndex - p.First) * p.Unit;
  const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(n) * p.Unit, p.Entry->FSize - from);
  const std::size_t index = static_cast<std::size_t>(&p - FPositions.data());
  // A small file read ahead: its bytes (or the failure its reading met) are here already.
  const std::uint8_t* ahead = FAhead && FAhead->Has(index) ? FAhead->Take(index) + from : nullptr;
  if (!ahead && FSourceOf != &p) {
    CloseSource();
    auto it = FCollected.find(p.Entry);
    if (it != FCollected.end()) {
      FSource.Stream = FImageStream.get();
      FImageStream->SetPosition(it->second + from);
    } else {
      FSource = OpenEntrySource(*p.Entry);
      if (from != 0) FSource.Stream->SetPosition(from);
    }
    FSourceOf = &p;
    FSourceOffset = from;
  } else if (!ahead && FSourceOffset != from) {
    auto it = FCollected.find(p.Entry);
    FSource.Stream->SetPosition((it != FCollected.end() ? it->second : 0) + from);
    FSourceOffset = from;
  }
  std::int64_t got = 0;
  if (p.Unit == ss) {
    if (ahead) std::memcpy(out, ahead, static_cast<std::size_t>(got = want));
    else got = FSource.Stream->Read(out, want);
    // Zeros behind the data (the rest of the last sector, or what a short source left out).
    const std::size_t data = static_cast<std::size_t>(std::clamp<std::int64_t>(got, 0, want));
    std::memset(out + data, 0, static_cast<std::size_t>(n) * ss - data);
  } else {
    std::memset(out, 0, static_cast<std::size_t>(n) * ss);
    std::vector<std::uint8_t> data(ahead ? 0 : static_cast<std::size_t>(want));
    if (ahead) got = want;
    else got = FSource.Stream->Read(data.data(), want);
    const std::uint8_t* bytes = ahead ? ahead : data.data();
    const std::size_t lead = ss >= p.Unit + 8 ? 8 : 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::int64_t at = static_cast<std::int64_t>(k) * p.Unit;
      if (at >= got) break;
      std::memcpy(out + static_cast<std::size_t>(k) * ss + lead, bytes + at,
                  static_cast<std::size_t>(std::min<std::int64_t>(p.Unit, got - at)));
    }
  }
  // A source that lost data since the layout fails the job: zeros in place of file data would
  // make a disc that looks good and is not.
  if (got != want) throw EReadError(FormatText(kFileShorterText, {p.Entry->FFileName}));
  if (!ahead) FSourceOffset += got;
}

std::int32_t TCreateDataTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                           std::uint8_t*, std::int32_t) {
  if (sectorSize != SectorSize) throw Exception(kLayoutOrderText);
  const std::uint32_t ss = static_cast<std::uint32_t>(SectorSize);
  const std::uint32_t length = static_cast<std::uint32_t>(Length + (HasPostgapData ? Postgap : 0));
  const std::uint32_t trailStart = length - FInfos.EndSectors;
  std::uint32_t done = 0;
  const std::uint32_t want = static_cast<std::uint32_t>(std::max(0, count));
  while (done < want) {
    if (FSectorIndex >= length) throw Exception(kLayoutOrderText);
    std::uint8_t* out = buffer + static_cast<std::size_t>(done) * ss;
    const std::uint32_t left = want - done;
    std::uint32_t n;
    if (FSectorIndex < FInfos.StartSectors) {
      n = std::min(left, FInfos.StartSectors - FSectorIndex);
      FUDFCreator->GetStartSectors(FSectorIndex, n, out);
    } else if (FSectorIndex >= trailStart) {
      n = std::min(left, length - FSectorIndex);
      FUDFCreator->GetEndSectors(FSectorIndex, n, out);
    } else {
      while (FFileIndex < FPositions.size() &&
             FPositions[FFileIndex].First + FPositions[FFileIndex].Sectors <= FSectorIndex) {
        if (FSourceOf == &FPositions[FFileIndex]) CloseSource();
        ++FFileIndex;
      }
      if (FFileIndex < FPositions.size() && FPositions[FFileIndex].First <= FSectorIndex) {
        const TPosition& p = FPositions[FFileIndex];
        n = std::min(left, p.First + p.Sectors - FSectorIndex);
        ReadFileSectors(p, out, n);
        FUDFCreator->ConvertFileData(p.Entry, FSectorIndex, n, out);
        if (p.Unit == 2324 && ss == 2336)
          for (std::uint32_t k = 0; k < n; ++k) MarkMpegForm2Sector(out + static_cast<std::size_t>(k) * ss);
      } else {
        // A gap: the library's own sectors between files, or zeros up to the trailing area of
        // a track longer than its layout.
        const std::uint32_t next = FFileIndex < FPositions.size() ? std::min(FPositions[FFileIndex].First, trailStart) : trailStart;
        n = std::min(left, next - FSectorIndex);
        std::memset(out, 0, static_cast<std::size_t>(n) * ss);
        FUDFCreator->ConvertFileData(FFileIndex < FPositions.size() ? FPositions[FFileIndex].Entry : nullptr,
                                     FSectorIndex, n, out);
      }
    }
    FSectorIndex += n;
    done += n;
  }
  return count;
}

}  // namespace orv::datatrack
