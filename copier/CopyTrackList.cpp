#include "copier/CopyTrackList.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/settings/DWRSett.h"
#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"
#include "platform/fileio/SafeFile.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "copier/CopyMods.h"
#include "copier/CopyTrack.h"
#include "copier/LineParams.h"
#include "copier/Settings.h"
#include "device/CDText.h"
#include "device/DiskInfoRetry.h"
#include "engine/SectorModes.h"
#include "platform/fileio/InputFile.h"
#include "platform/vcl/Exception.h"
#include "platform/win/DialogService.h"

const char* const CueFileTypeWords[7] = {"BINARY-SECTORINFO", "BINARY",  "COMPRESSED-DATA", "COMPRESSED-AUDIO",
                                         "WAVE",              "MOTOROLA", "AIFF"};

namespace orv::copier {

std::string FormatMSF(std::int32_t sectors) {
  const std::int64_t a = sectors < 0 ? -static_cast<std::int64_t>(sectors) : sectors;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%.2lld:%.2lld:%.2lld", sectors < 0 ? "-" : "", static_cast<long long>(a / 4500),
                static_cast<long long>(a % 4500 / 75), static_cast<long long>(a % 75));
  return buf;
}

std::int32_t ParseMSF(const std::string& text) {
  const std::size_t c1 = text.find(':');
  const std::size_t c2 = c1 == std::string::npos ? std::string::npos : text.find(':', c1 + 1);
  if (c2 == std::string::npos) throw Exception("'" + text + "' is not a valid time (mm:ss:ff)");
  const std::int32_t m = ItemNumber(text.substr(0, c1));
  const std::int32_t s = ItemNumber(text.substr(c1 + 1, c2 - c1 - 1));
  const std::int32_t f = ItemNumber(text.substr(c2 + 1));
  // Seconds below 60 and frames below 75; the minutes of a DVD image's positions run past 99.
  if (m < 0 || s < 0 || f < 0 || m > 10000 || s >= 60 || f >= 75)
    throw Exception("'" + text + "' is not a valid time (mm:ss:ff)");
  return m * 4500 + s * 75 + f;
}

}  // namespace orv::copier

using orv::copier::FormatMSF;

namespace {

// A disc's first track begins 150 sectors before sector 0, which hold its pre-gap's silence.
constexpr std::int32_t kSectorsBeforeSectorZero = 150;

std::string GroupedNumber(std::int64_t v) { return FormatNumberN(static_cast<double>(v), 0); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string WithoutExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

bool IsAudioMode(int m) { return m >= 17 && m <= 20; }
bool IsMode1Mode(int m) { return (m >= 0 && m <= 3) || m == 16 || m == 22 || m == 23; }

// An ISRC: 12 letters and digits.
bool ValidIsrc(const std::string& s) {
  return s.size() == 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Between two sessions of a disc: the lead-out of the one before (the first session's is longer)
// and the lead-in of the next.
constexpr std::int32_t kFirstLeadOut = 6750, kLaterLeadOut = 2250, kLeadIn = 4500;

}  // namespace

TCopyTrackList::TCopyTrackList(ICDRomDevice* sourceDevice, TStatusDisplay* display, IUnknown* destinationDevice,
                               TCopyProfile& profile)
    : SourceDevice(sourceDevice), DestinationDevice(destinationDevice), StatusDisplay(display), Profile(profile) {}

TCopyTrackList::~TCopyTrackList() {
  if (FLocked && SourceDevice) SourceDevice->Unlock();
  if (Modifications && !Profile.AutoCreateProcessing()) Modifications->RemoveAutoCreated();
}

TCopyCDTrack* TCopyTrackList::CopyTrack(int index) { return static_cast<TCopyCDTrack*>(GetTrack(index)); }

void TCopyTrackList::LogTableHead() {
  StatusDisplay->SetText(skSettings, sfLog, QStringLiteral("    Nr Position  Length Pre Post Se Sector Mode"));
  StatusDisplay->SetText(skSettings, sfLog, QStringLiteral("    ") + QString(45, QLatin1Char('-')));
}

void TCopyTrackList::LogTrack(const orv::hw::TTrackInfo& t, int mode, std::int32_t start) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "    %.2d %8s %7s %3d %4d %2d %s", t.TrackNumber, GroupedNumber(start).c_str(),
                GroupedNumber(t.Length).c_str(), static_cast<int>(t.Pregap), static_cast<int>(t.Postgap),
                t.Session, orv::engine::SectorModeName(mode));
  StatusDisplay->SetText(skSettings, sfLog, QString::fromUtf8(buf));
}

void TCopyTrackList::LogSummary(int tracks, std::int64_t total) {
  StatusDisplay->SetText(skSettings, sfLog, QStringLiteral("    ") + QString(45, QLatin1Char('-')));
  StatusDisplay->SetText(skSettings, sfLog,
                         QStringLiteral("    %1 Track(s), %2 sectors total data length")
                             .arg(tracks)
                             .arg(Q(GroupedNumber(total))));
}

void TCopyTrackList::Prepare() {
  FWritableModes = 0xFFFFFFFFu;
  FPlainModesTold = 0;
  if (ImageMode != 1 && DestinationDevice) {
    ComPtr<ICDRDevice> recorder = DestinationDevice.As<ICDRDevice>();
    TRecorderInfo info{};
    const int method = Profile.WriteMethod();
    if (recorder && method >= 0 && method <= 3 && recorder->GetRecorderInfo(&info) == HW_OK)
      FWritableModes = info.Methods[method == 2 ? 2 : method].SectorModes;
  }
  if (ImageMode == 2) PrepareFromCueSheet();
  else PrepareFromDisc();
  if (ImageMode != 1 && Profile.WriteMethod() == 0) KeepLayoutOfSource();
  if (ImageMode != 1) KeepAudioPregaps();
  // Read on the fly, the sectors read from the source are the job's whole progress.
  if (ImageMode != 2 && !Profile.SaveToHardDisk())
    StatusDisplay->SetTotal(static_cast<std::int32_t>(std::min<std::int64_t>(FSectorsToRead, INT32_MAX)));
  if (ImageMode == 2) LogWrittenLayout();
}

void TCopyTrackList::LogWrittenLayout() {
  // An image's tracks where the copy will have them on a blank disc: the first from sector -150
  // (its pre-gap), each after the one before with its gaps as they are written, and a later
  // session after the lead-out of the one before (6,750 sectors after the first, 2,250 after a
  // later one) and its own lead-in (4,500).
  const bool trackAtOnce = Profile.WriteMethod() == 0;
  std::int64_t running = 0;
  int session = 0, sessionsClosed = 0;
  const TCopyCDTrack* previous = nullptr;
  for (int i = 0; i < Count(); ++i) {
    const TCopyCDTrack* t = CopyTrack(i);
    orv::hw::TTrackInfo shown = t->TrackInfo;
    std::int32_t pregap = std::max<std::int32_t>(shown.Pregap, 0) + t->RunOutBefore;
    if (i == 0) pregap = std::max<std::int32_t>(pregap, 150);
    if (session != 0 && shown.Session != session) {
      running += (sessionsClosed == 0 ? kFirstLeadOut : kLaterLeadOut) + kLeadIn;
      ++sessionsClosed;
      previous = nullptr;
    }
    session = shown.Session;
    // Written track at once the run-out blocks after a data track are the recorder's, not part of
    // the next pre-gap.
    if (trackAtOnce && previous)
      pregap = std::max<std::int32_t>(pregap - orv::engine::GapsOnDisc(0, 0, previous->SectorMode, true, false).RunOut, 0);
    const auto gaps = orv::engine::GapsOnDisc(pregap, shown.Postgap, t->SectorMode, trackAtOnce, false);
    if (i == 0) running = -gaps.Pregap;
    shown.Pregap = gaps.Pregap;
    shown.Postgap = gaps.Postgap;
    LogTrack(shown, t->SectorMode, static_cast<std::int32_t>(running));
    running += gaps.Pregap + static_cast<std::int64_t>(shown.Length) + gaps.Postgap + gaps.RunOut;
    previous = t;
  }
  LogSummary(Count(), FSumOfLengths);
}

int TCopyTrackList::TrackMovedByTrackAtOnce() {
  // Written track at once, the recorder begins every track after the first of a session with a
  // pre-gap of at least 150 sectors, after a data track's 2 run-out blocks. A track the source
  // has closer to the track before it (a Video CD's Mode 2 tracks written at once, audio tracks
  // without pauses) would move, and raw sectors would keep their old header addresses.
  const TCopyCDTrack* previous = nullptr;
  for (int i = 0; i < Count(); ++i) {
    const TCopyCDTrack* t = CopyTrack(i);
    if (t->Skip) continue;
    if (previous && previous->TrackInfo.Session == t->TrackInfo.Session) {
      const auto runOut = orv::engine::GapsOnDisc(0, 0, previous->SectorMode, true, false).RunOut;
      const std::int32_t gap = std::max<std::int32_t>(t->TrackInfo.Pregap, 0) + t->RunOutBefore;
      if (gap - runOut < 150) return t->TrackInfo.TrackNumber;
    }
    previous = t;
  }
  return 0;
}

void TCopyTrackList::KeepLayoutOfSource() {
  const int moved = TrackMovedByTrackAtOnce();
  if (moved == 0) return;
  const std::string why = "Track " + std::to_string(moved) +
                          " lies closer to the track before it than track at once writes tracks (after a run-out and "
                          "a pre-gap of its own): written so it would move";
  if (!RecorderWritesAtOnce())
    throw Exception(why + ", and the recorder cannot write disc at once: the copy is not written.");
  WriteAtOnce(Q(why + "; the copy is written with \"Disc at Once\"."));
}

bool TCopyTrackList::RecorderWritesAtOnce() const {
  ComPtr<ICDRDevice> recorder = DestinationDevice ? DestinationDevice.As<ICDRDevice>() : ComPtr<ICDRDevice>();
  TRecorderInfo info{};
  return !(recorder && recorder->GetRecorderInfo(&info) == HW_OK && !info.Methods[2].Supported);
}

void TCopyTrackList::WriteAtOnce(const QString& why) {
  Profile.SetWriteMethod(2);
  StatusDisplay->SetText(skWarning, sfLog, why);
  if (OnWriteMethodChanged) OnWriteMethodChanged(2);
}

void TCopyTrackList::KeepAudioPregaps() {
  // An audio track's pre-gap holds sound on some discs: a hidden track before the first track,
  // the applause between the tracks of a live recording. Written at once, a disc copy reads such
  // a pre-gap and writes it as the source has it, and an image writes the pre-gaps it stores.
  // Track at once a recorder writes every pre-gap as silence: a pre-gap longer than the usual 2
  // seconds has the copy written at once (said), or, where the recorder cannot, is said to become
  // silence. A disc's first track keeps its pre-gap only where it is longer than the 150 sectors
  // before sector 0, and a pre-gap behind a data track's run-out blocks (a data file's alone) is
  // left as it was.
  if (SourceIsDvd()) return;
  constexpr std::int32_t kUsualPregap = 150;
  const auto carried = [this](const TCopyCDTrack& t) {
    if (t.Skip || t.TrackInfo.TrackKind != tkAudio) return false;
    if (ImageMode == 2) return t.HasPregapData;
    const std::int32_t pregap = t.TrackInfo.Pregap;
    return t.RunOutBefore == 0 && (t.TrackInfo.TrackNumber == 1 ? pregap > kSectorsBeforeSectorZero : pregap > 0);
  };
  const auto seconds = [](std::int32_t sectors) { return QString::number(sectors / 75.0, 'f', 1); };
  if (Profile.WriteMethod() == 0) {
    const TCopyCDTrack* longGap = nullptr;
    for (int i = 0; i < Count() && !longGap; ++i)
      if (carried(*CopyTrack(i)) && CopyTrack(i)->TrackInfo.Pregap > kUsualPregap) longGap = CopyTrack(i);
    if (!longGap) return;
    const QString why = QStringLiteral("Track %1 has a pre-gap of %2 seconds, which may hold sound that track at once "
                                       "writes as silence")
                            .arg(longGap->TrackInfo.TrackNumber)
                            .arg(seconds(longGap->TrackInfo.Pregap));
    if (!RecorderWritesAtOnce()) {
      StatusDisplay->SetText(skWarning, sfLog, why + QStringLiteral("; the recorder cannot write disc at once."));
      return;
    }
    WriteAtOnce(why + QStringLiteral(": the copy is written with \"Disc at Once\"."));
  }
  if (ImageMode != 0) return;   // an image's stored pre-gaps are read from its files
  // A Mode 2 track's pre-gap may hold sectors of either form (a Video CD's MPEG tracks begin
  // with Form 2 ones): a recorder generating it would write one form for all. Written at once,
  // a disc copy reads it and writes each sector as the source has it.
  const bool atOnce = Profile.WriteMethod() != 0;
  const auto mode2Gap = [atOnce](const TCopyCDTrack& t) {
    return atOnce && !t.Skip && t.TrackInfo.TrackKind >= tkMode2 && t.TrackInfo.TrackNumber > 1 &&
           t.TrackInfo.Pregap > 0 && t.RunOutBefore == 0;
  };
  for (int i = 0; i < Count(); ++i) {
    TCopyCDTrack& t = *CopyTrack(i);
    if (!carried(t) && !mode2Gap(t)) continue;
    t.StorePregap = true;
    if (!RawReading()) FSectorsToRead += t.TrackInfo.Pregap;   // a raw precision counts it already
  }
}

int TCopyTrackList::WritableMode(int mode, int trackNumber) {
  if (FWritableModes & (1u << mode)) return mode;
  int plain = mode;
  if (mode >= 18 && mode <= 20) plain = 17;
  else if (mode == 22 || mode == 23) plain = 16;
  else if (mode == 24 || mode == 25) plain = 21;
  if (plain == mode || !(FWritableModes & (1u << plain))) return mode;   // the engine says why
  // Said once for the copy, from the first track it concerns: every track of the mode goes so.
  if (!(FPlainModesTold & (1u << mode))) {
    FPlainModesTold |= 1u << mode;
    StatusDisplay->SetText(skWarning, sfLog,
                           QStringLiteral("The recorder cannot write \"%1\" with this write method: the copy writes "
                                          "the tracks of that mode (from track %2 on) as \"%3\", without subchannel "
                                          "data.")
                               .arg(QString::fromLatin1(orv::engine::SectorModeName(mode)))
                               .arg(trackNumber)
                               .arg(QString::fromLatin1(orv::engine::SectorModeName(plain))));
  }
  return plain;
}

bool TCopyTrackList::SourceIsDvd() const {
  return ImageMode != 2 && SourceDevice && IsDvdMediumType(DiscInfo.MediumType);
}

bool TCopyTrackList::RawReading() const { return Profile.RawPrecision() && !SourceIsDvd(); }

// The read mode of a DVD's track: "Mode 1 ISO", told where the profile asks for another.
int TCopyTrackList::DvdMode(int profileMode, int trackNumber) {
  if (profileMode != 0) {
    StatusDisplay->SetText(skStatus, sfLog,
                           QStringLiteral("Track %1: a DVD's sectors hold 2,048 bytes of data and nothing a drive "
                                          "reads beside them; it is copied as \"%2\", not as \"%3\".")
                               .arg(trackNumber)
                               .arg(QString::fromLatin1(orv::engine::SectorModeName(0)))
                               .arg(QString::fromLatin1(orv::engine::SectorModeName(profileMode))));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The source disc

void TCopyTrackList::PrepareFromDisc() {
  if (!SourceDevice) throw Exception("There is no source device.");
  SessionCount = 1;
  const std::int32_t options = Profile.FixedGaps() ? 48 : 16;
  const std::int32_t rc = ReadDiskInfoWithRetry(
      SourceDevice.Get(), &DiscInfo, options + 2,
      [this](const std::string& text) {
        return StatusDisplay->MessageBox(Q(text), QString(), MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
      },
      [this] { return StatusDisplay->IsCancelled(); });
  if (rc == HW_NOT_READY || rc == DiskInfoCancelled) Abort();
  if (rc != HW_OK) throw ECDReadError("Information about the Disc could not be retrieved.");
  SourceDevice->Lock();
  FLocked = true;
  if ((DiscInfo.Status & 3) == 0 || DiscInfo.TrackCount == 0) throw Exception("An empty disc cannot be copied.");
  LogTableHead();

  if (ImageMode == 1) {
    if (Profile.UseCompression()) SingleFiles = true;
    FCueText.clear();
    if (!SingleFiles) FSingleFile = WithoutExtension(CueSheetName) + ".bin";
  }

  std::map<int, bool> kindsChecked;
  int lastSession = 0;
  std::int32_t running = 0;
  std::int64_t fileSectors = 0, fileBytes = 0;
  int written = 0, previousMode = 0;
  bool audioSeen = false;
  orv::hw::TTrackInfo previous{};
  for (int i = 1; i <= DiscInfo.TrackCount; ++i) {
    orv::hw::TTrackInfo rec{};
    if (SourceDevice->GetTrackInfo(i, &rec, options) != HW_OK)
      throw ECDReadError("Information about Track " + std::to_string(i) + " could not be retrieved.");
    if (rec.Pregap < 0) rec.Pregap = 0;
    if (rec.Postgap < 0) rec.Postgap = 0;
    if (i == 1) running = rec.Start;
    const orv::hw::TTrackInfo asReported = rec;
    // The drive counts a track's post-gap in its length (the address contract): it is read and
    // written as data, so the copy has the same sectors where the source has them.
    rec.Postgap = 0;
    const int profileMode = Profile.ReadModeOfTrackKind(rec.TrackKind);
    if (profileMode < 0) throw Exception("Track " + std::to_string(i) + " has an unknown format.");
    const int mode = SourceIsDvd() ? DvdMode(profileMode, i) : WritableMode(profileMode, i);
    if (rec.Session > lastSession) {
      if (lastSession > 0) ++SessionCount;
      lastSession = rec.Session;
    }
    if (!kindsChecked[rec.TrackKind]) {
      kindsChecked[rec.TrackKind] = true;
      const bool set = SourceDevice->SetReadMode(&rec, mode) == HW_OK;
      std::memset(&Capabilities, 0, sizeof Capabilities);
      const bool caps = SourceDevice->GetCapabilities(&Capabilities) == HW_OK;
      if (!set || !caps || !(Capabilities.ReadSectorModes & (1u << mode)))
        throw Exception("Track " + std::to_string(i) + " can not be read using\nsector mode: " +
                        orv::engine::SectorModeName(mode) + ".");
    }
    // The library's track lengths never count the run-out blocks a track-at-once track ends
    // with (the address contract), so nothing comes off a track here: every sector it reports
    // can be read.
    auto track = std::make_unique<TCopyCDTrack>(this, StatusDisplay, mode, orv::engine::SectorModeSize(mode), rec,
                                                SourceDevice.Get());
    TCopyCDTrack& t = *track;
    // An incomplete track (a disc written in packets and not finalized: its reserved track not
    // yet filled) cannot be read to its end. Stopping at the first read error would spoil the
    // blank halfway: refused before anything is written, with what copies it.
    if (asReported.Status == 4 && !t.Skip && asReported.Written < asReported.Length &&
        Profile.ErrorHandling() == TCopyProfile::ehStop)
      throw Exception("Track " + std::to_string(i) + " is not written to its end (" +
                      std::to_string(static_cast<std::int32_t>(asReported.Written)) + " of its " +
                      std::to_string(static_cast<std::int32_t>(asReported.Length)) +
                      " sectors): the disc was not finalized. Finalize it with the program that wrote it, or copy "
                      "it with the error handling \"Ignore read errors\" (clcmd: a profile saved with --errors ignore), which writes "
                      "the unwritten sectors as sectors of zeros.");
    // The run-out blocks a track-at-once data track ends with lie between its readable sectors
    // and the next track's pre-gap (the library counts them in neither).
    if (i > 1 && previous.Session == rec.Session && previous.TrackKind != tkAudio) {
      const std::int32_t gap = rec.Start - (previous.Start + std::max<std::int32_t>(previous.Pregap, 0) + previous.Length);
      if (gap > 0 && gap <= 2) t.RunOutBefore = gap;
    }
    previous = asReported;
    Add(std::move(track));
    running += rec.Length + rec.Pregap;
    FSectorsToRead += rec.Length;
    if (RawReading()) FSectorsToRead += rec.Pregap + rec.Postgap;
    if (RawReading() && SubchannelSize == 0 && Count() == 1) {
      SubchannelSize = Profile.CopyPrecision() == TCopyProfile::cpRaw96 ? 96
                       : Profile.CopyPrecision() == TCopyProfile::cpRawSC ? 0
                                                                           : 16;
      SubchannelCarry.assign(7344, 0);
      SubchannelNext.assign(7344, 0);
    }
    LogTrack(asReported, mode, rec.Start);
    audioSeen = audioSeen || rec.TrackKind == tkAudio;
    if (ImageMode == 1 && !t.Skip) {
      AddCueLines(t, ++written, previousMode, fileSectors, fileBytes);
      previousMode = mode;
    }
  }
  FTotalPosition = running - (Count() > 0 ? static_cast<std::int32_t>(CopyTrack(0)->TrackInfo.Start) : 0);
  LogSummary(Count(), FTotalPosition);
  SessionsMedium = SourceIsDvd() ? 2 : 1;
  SourceMedium = DiscInfo.MediumType;
  ReadCDText();
  if (DiscInfo.UPCValid) {
    std::memcpy(Catalog, DiscInfo.UPC, 13);
    Catalog[13] = 0;
    CatalogNumber = Catalog;
  }
  if (ImageMode == 1) {
    AskToReplaceImageFiles();
    if (Profile.UseCompression() && audioSeen)
      StatusDisplay->SetText(skStatus, sfLog,
                             QStringLiteral("Audio tracks are stored uncompressed: only data tracks are compressed."));
    if (!SingleFiles) {
      // The byte order of the audio samples in the one file is the drive's: recorded, not assumed.
      const char* word = audioSeen && Capabilities.AudioByteOrder == 0 ? "MOTOROLA" : "BINARY";
      FCueText = "FILE \"" + BaseName(FSingleFile) + "\" " + word + "\r\n" + FCueText;
    }
    // What the disc holds besides its tracks goes with the image: the catalog number, and the
    // CD-Text packs in a file of their own, as cue sheet readers take them: the 18-byte packs
    // alone, without the 4-byte header the drive reads before them.
    std::string head;
    if (CatalogNumber) head += std::string("CATALOG ") + Catalog + "\r\n";
    if (CDTextBlock.size() > 4) {
      CDTextFile = WithoutExtension(CueSheetName) + ".cdt";
      orv::fileio::SaveFileSafely(CDTextFile, CDTextBlock.data() + 4, CDTextBlock.size() - 4);
      head += "CDTEXTFILE \"" + BaseName(CDTextFile) + "\"\r\n";
    }
    FCueText = head + FCueText;
    orv::fileio::SaveFileSafely(CueSheetName, FCueText.data(), FCueText.size());
  }
  PassCount = 1;
}

void TCopyTrackList::AskToReplaceImageFiles() {
  // Every file the image writes: its cue sheet, the tracks' data files and the CD-Text's.
  std::vector<std::string> files{CueSheetName};
  for (int i = 0; i < Count(); ++i)
    if (!CopyTrack(i)->Skip) files.push_back(CopyTrack(i)->FileName);
  if (!CDTextBlock.empty()) files.push_back(WithoutExtension(CueSheetName) + ".cdt");
  QStringList existing;
  for (const std::string& f : files)
    if (!f.empty() && QFileInfo::exists(Q(f)) && !existing.contains(Q(f))) existing << Q(f);
  if (existing.isEmpty()) return;
  const QString text = existing.size() == 1
                           ? QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(existing.front())
                           : QStringLiteral("These files of the image already exist:\n%1\nDo you want to replace them?")
                                 .arg(existing.join(QLatin1Char('\n')));
  const int answer = StatusDisplay->MessageBox(text, QStringLiteral("Warning"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  if (answer != IDYES) RaiseUserBreak();
}

void TCopyTrackList::AddCueLines(TCopyCDTrack& t, int written, int previousMode, std::int64_t& fileSectors,
                                 std::int64_t& fileBytes) {
  const orv::hw::TTrackInfo& rec = t.TrackInfo;
  const bool raw = RawReading();
  const bool audio = rec.TrackKind == tkAudio;
  const bool compressed = Profile.UseCompression() && !audio;
  std::string& c = FCueText;
  std::string file;
  if (SingleFiles) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%.2d.bin", rec.TrackNumber);
    file = WithoutExtension(CueSheetName) + suffix;
    // A compressed track is labelled as such whatever the error handling: a reader must know to
    // inflate it. The unreadable sectors of a track read with "copy" are kept as REM lines.
    std::uint8_t type = ftBinary;
    if (compressed) type = ftCompressedData;
    else if (Profile.ErrorHandling() == TCopyProfile::ehCopy) type = ftBinarySectorInfo;
    else if (audio && Capabilities.AudioByteOrder == 0) type = ftMotorola;
    c += "FILE \"" + BaseName(file) + "\" " + CueFileTypeWords[type] + "\r\n";
    t.FileType = type;
    fileSectors = 0;
    fileBytes = 0;
  } else {
    file = FSingleFile;
    t.FileType = ftBinary;
  }
  t.FileName = file;
  t.FileOffset = fileBytes;
  char line[96];
  std::snprintf(line, sizeof line, "  TRACK %.2d %s\r\n", written, orv::engine::SectorModeId(t.SectorMode));
  c += line;
  if (rec.ISRCValid && ValidIsrc(std::string(rec.ISRC, 12))) c += "    ISRC " + std::string(rec.ISRC, 12) + "\r\n";
  // A raw image stores every gap ("DATA"); any other keeps the pre-gaps of the tracks after
  // the first as INDEX 00, so cue readers find every track where the disc has it.
  // The run-out blocks of a track-at-once data track before this one are stored with its
  // pre-gap (as empty sectors): the image keeps every track where the disc has it.
  // The first track's sound before its start (a hidden track, in a pre-gap longer than the 150
  // sectors before the disc's sector 0) is kept from sector 0 on as its INDEX 00: cue sheets give
  // the first track's pre-gap from there, and the 150 sectors before are silence.
  const bool hiddenTrack = !raw && written == 1 && rec.TrackKind == tkAudio && t.RunOutBefore == 0 &&
                           rec.Pregap > kSectorsBeforeSectorZero;
  t.StorePregap = rec.Pregap > 0 && (raw || written > 1 || hiddenTrack);
  t.PregapUnstored = hiddenTrack ? kSectorsBeforeSectorZero : 0;
  const std::int32_t storedPregap =
      t.StorePregap ? static_cast<std::int32_t>(rec.Pregap) - t.PregapUnstored + t.StoredRunOut() : 0;
  const std::int32_t storedPostgap = raw ? t.PostgapToRead : 0;
  if (raw && rec.Pregap > 0)
    c += "    PREGAP " + FormatMSF(storedPregap) + " DATA\r\n";
  else if (rec.TrackNumber > 1 && rec.Pregap == 0 && t.SectorMode != previousMode)
    c += "    PREGAP " + FormatMSF(150) + "\r\n";
  if (t.StorePregap && !raw) c += "    INDEX 00 " + FormatMSF(static_cast<std::int32_t>(fileSectors)) + "\r\n";
  // INDEX 01: where the track's first data sector lies in its file, stored gaps counted.
  c += "    INDEX 01 " + FormatMSF(static_cast<std::int32_t>(fileSectors + storedPregap)) + "\r\n";
  if (rec.Control & 0x0B) {
    // The track's flags (copy permitted, four channels, pre-emphasis) as cue sheets give them.
    std::string flags;
    if (rec.Control & 0x02) flags += " DCP";
    if (rec.Control & 0x08) flags += " 4CH";
    if (rec.Control & 0x01) flags += " PRE";
    c += "    FLAGS" + flags + "\r\n";
  }
  // Every track's length is recorded, so a data file cut short is found when the image is read
  // instead of being copied short. Raw and compressed images have always carried LENGTH lines;
  // the other precisions' cue sheets are read by other programs too (cd-info refuses a cue
  // sheet with a LENGTH line), so theirs is a REM line, which those programs pass over.
  if (compressed || raw) c += "    LENGTH " + FormatMSF(rec.Length) + "\r\n";
  else c += "    REM LENGTH " + FormatMSF(rec.Length) + "\r\n";
  if (rec.Postgap > 0) c += "    POSTGAP " + FormatMSF(storedPostgap > 0 ? storedPostgap : static_cast<std::int32_t>(rec.Postgap)) + (raw ? " DATA" : "") + "\r\n";
  if (rec.Session > 1) c += "    SESSION " + std::to_string(rec.Session) + "\r\n";
  const std::int64_t sectors = static_cast<std::int64_t>(storedPregap) + rec.Length + storedPostgap;
  fileSectors += sectors;
  fileBytes += sectors * t.SectorSize;
}

void TCopyTrackList::WriteUnreadableMarks() {
  if (ImageMode != 1 || CueSheetName.empty()) return;
  std::string extra;
  int written = 0;
  for (int i = 0; i < Count(); ++i) {
    TCopyCDTrack* t = CopyTrack(i);
    if (t->Skip) continue;
    ++written;
    for (const auto& r : t->Unreadable)
      extra += "REM UNREADABLE " + std::to_string(written) + " " + std::to_string(r.first) + " " +
               std::to_string(r.second) + "\r\n";
  }
  if (extra.empty()) return;
  // The whole cue sheet again (its FILE lines included), with the marks after the tracks.
  const std::string all = FCueText + extra;
  orv::fileio::SaveFileSafely(CueSheetName, all.data(), all.size());
}

void TCopyTrackList::ReadCDText() {
  CDTextBlock.clear();
  CDTextPacks = nullptr;
  if ((DiscInfo.Status & 3) != dsComplete) return;
  std::uint8_t head[4] = {};
  if (SourceDevice->ReadCDText(4, head) != HW_OK && SourceDevice->ReadCDText(4, head) != HW_OK) return;
  const std::size_t n = static_cast<std::size_t>(head[0]) << 8 | head[1];
  if (n <= 2) return;
  StatusDisplay->SetText(skSettings, sfLog, QStringLiteral("    Disc contains CD Text."));
  std::vector<std::uint8_t> block(n + 2);
  if (SourceDevice->ReadCDText(static_cast<std::int32_t>(block.size()), block.data()) != HW_OK &&
      SourceDevice->ReadCDText(static_cast<std::int32_t>(block.size()), block.data()) != HW_OK) {
    // Half-read packs would go onto the copy as garbage: the copy goes without CD-Text.
    StatusDisplay->SetText(skWarning, sfLog,
                           QStringLiteral("The CD-Text of the source disc could not be read; the copy is "
                                          "written without CD-Text."));
    return;
  }
  CDTextBlock = std::move(block);
  CDTextPacks = CDTextBlock.data();
}

// ---------------------------------------------------------------------------------------------
// An image's cue sheet

namespace {

struct CueTrackRead {
  orv::hw::TTrackInfo Info{};
  int Mode = 0;
  int Line = 0;
  bool PregapStored = false, PostgapStored = false;
  bool HasLength = false;
  bool HasIndex0 = false;
  std::int32_t Index0 = 0;
  std::int32_t PregapUnstored = 0;   // the first track's 150 sectors before the disc's sector 0
  std::string File;
  std::uint8_t FileType = ftBinary;
  std::int64_t FileOffset = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> Unreadable;
};

}  // namespace

void TCopyTrackList::PrepareFromCueSheet() {
  std::memset(&DiscInfo, 0, sizeof DiscInfo);
  DiscInfo.DiscType = 255;
  Profile.SetUseCompression(false);
  SessionCount = 1;
  LogTableHead();

  std::string text;
  try {
    text = orv::fileio::ReadWholeRegularFile(CueSheetName, 4u << 20);
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
  const std::string folder = Folder(CueSheetName);
  std::vector<CueTrackRead> tracks;
  TLineParameters p;

  // Per data file.
  std::string file;
  std::uint8_t fileType = ftBinary;
  std::int64_t bytePos = 0, unassigned = 0, sectorPos = 0, fileSize = 0;
  std::int64_t total = 0, sumLengths = 0;
  CueTrackRead* current = nullptr;
  int pending = -1;   // index into `tracks` of the track waiting for its length
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> void {
    throw Exception(CueSheetName + ":" + std::to_string(lineNo) + ": " + why);
  };
  std::vector<CueTrackRead> building;   // the current track lives here until it becomes pending
  // The CD-Text a cue sheet gives in its TITLE, PERFORMER and SONGWRITER lines: entry 0 the
  // disc's (before the first track), entry n track n's.
  std::map<int, std::array<std::string, 3>> cueTexts;
  auto finishPending = [&](const CueTrackRead* next) {
    if (pending < 0) return;
    CueTrackRead& P = tracks[static_cast<std::size_t>(pending)];
    const std::int64_t bps = orv::engine::SectorModeSize(P.Mode);
    const bool compressedFile = P.FileType == ftCompressedData;
    if (P.PregapStored && P.Info.Pregap != 0) {
      bytePos += P.Info.Pregap * bps;
      unassigned -= P.Info.Pregap * bps;
      P.Info.Start = P.Info.Start - P.Info.Pregap;
      // INDEX 01 gives the true place of the data in the file: the stored gap of every track
      // (the first too) lies before it.
      sectorPos += P.Info.Pregap;
      if (P.Info.TrackNumber > 1) total += P.Info.Pregap;
    }
    if (!P.HasLength) {
      if (compressedFile) {
        lineNo = P.Line;
        fail("a compressed track needs its LENGTH");
      }
      const std::int64_t nextFirst =
          next ? static_cast<std::int64_t>(next->Info.Start) - (next->PregapStored ? static_cast<std::int32_t>(next->Info.Pregap) : 0) : 0;
      // A wave file's samples need not fill its last sector: the rest of it is silence.
      const std::int64_t rest = P.FileType == ftWave ? (unassigned + bps - 1) / bps : unassigned / bps;
      std::int64_t length = next ? nextFirst - sectorPos : rest;
      if (next && P.Info.TrackNumber > 1 && P.PostgapStored) length -= P.Info.Postgap;
      if (!next && length <= 0) {
        // The rest of the file is the track: a file that ends before it is no track at all.
        lineNo = P.Line;
        fail("the data file \"" + P.File + "\" (" + GroupedNumber(fileSize) + " bytes) holds no whole sector of track " +
             std::to_string(P.Info.TrackNumber) + ", so the track's length cannot be derived: the file may have been cut short");
      }
      if (length <= 0 || length > 10000000) {
        lineNo = P.Line;
        fail("the length of track " + std::to_string(P.Info.TrackNumber) + " cannot be derived");
      }
      P.Info.Length = static_cast<std::int32_t>(length);
    }
    // A data file that ends inside a sector (other than a wave file's samples) was most likely cut
    // short: its last bytes are no whole sector, and a copy cannot take them.
    if (!next && !P.HasLength && !compressedFile && P.FileType != ftWave && unassigned % bps != 0)
      StatusDisplay->SetText(skWarning, sfLog,
                             QStringLiteral("The data file \"%1\" ends inside a sector: its last %2 bytes are left out "
                                            "(the file may have been cut short).")
                                 .arg(Q(P.File))
                                 .arg(unassigned % bps));
    std::int64_t bytes = static_cast<std::int64_t>(P.Info.Length) * bps;
    if (P.PostgapStored) bytes += static_cast<std::int64_t>(P.Info.Postgap) * bps;
    if (!compressedFile && bytes > unassigned + (P.FileType == ftWave ? bps - 1 : 0)) {
      const std::int64_t missing = bytes - unassigned;
      lineNo = P.Line;
      const std::string track = std::to_string(P.Info.TrackNumber);
      fail("the data file \"" + P.File + "\" is shorter than track " + track + " needs: it holds " +
           GroupedNumber(fileSize) + " bytes, and the " + GroupedNumber(missing) + " bytes (" +
           GroupedNumber((missing + bps - 1) / bps) + " sectors of " + GroupedNumber(bps) + " bytes) up to the end of track " +
           track + " are missing; the file may have been cut short");
    }
    sumLengths += P.Info.Length;
    sectorPos += P.Info.Length;
    total += P.Info.Length;
    bytePos += static_cast<std::int64_t>(P.Info.Length) * bps;
    unassigned -= static_cast<std::int64_t>(P.Info.Length) * bps;
    if (P.PostgapStored) {
      sectorPos += P.Info.Postgap;
      total += P.Info.Postgap;
      bytePos += static_cast<std::int64_t>(P.Info.Postgap) * bps;
      unassigned -= static_cast<std::int64_t>(P.Info.Postgap) * bps;
    }
    pending = -1;
  };
  auto close = [&](CueTrackRead* next) {
    if (next && next->HasIndex0) {
      // INDEX 00 before INDEX 01 in the file: the pre-gap is stored.
      if (next->Info.Start <= next->Index0) {
        lineNo = next->Line;
        fail("INDEX 00 of track " + std::to_string(next->Info.TrackNumber) + " does not lie before its INDEX 01");
      }
      next->Info.Pregap = next->Info.Start - next->Index0;
      next->PregapStored = true;
    }
    finishPending(next);
    if (!next) return;
    // The first track's INDEX 00 lies at the disc's sector 0 (a hidden track before the first):
    // its pre-gap is the stored one after the 150 sectors before sector 0, which are silence.
    if (tracks.empty() && next->HasIndex0) next->PregapUnstored = kSectorsBeforeSectorZero;
    else if (tracks.empty()) next->Info.Pregap = std::max<std::int32_t>(next->Info.Pregap, kSectorsBeforeSectorZero);
    next->FileOffset = bytePos;
    tracks.push_back(*next);
    pending = static_cast<int>(tracks.size()) - 1;
  };
  auto closeFile = [&] {
    close(current);
    current = nullptr;
    building.clear();
    close(nullptr);
  };

  std::size_t start = 0;
  int lastTrackNumber = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool lineEnded = end != std::string::npos;
    if (!lineEnded) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    // A NUL byte would end the line's words where it stands and drop the rest unseen.
    if (line.find('\0') != std::string::npos) fail("the line holds NUL bytes: a cue sheet is text, this one is damaged");
    p.SetLine(line);
    // Every line a writer finishes ends with its line end: a last line without one was cut off
    // (a copy or a download that stopped), and what it would have said is unknown.
    if (!lineEnded && !p.Param(0).empty()) fail("the cue sheet ends inside this line (it has no line end): it is cut short");
    if (p.ParamCount() < 1) continue;
    try {
      if (p.IsParam(0, "CATALOG")) {
        const std::string mcn = p.Param(1);
        if (mcn.size() != 13 || !std::all_of(mcn.begin(), mcn.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          fail("CATALOG needs 13 digits");
        std::memcpy(Catalog, mcn.data(), 13);
        Catalog[13] = 0;
        CatalogNumber = Catalog;
      } else if (p.IsParam(0, "CDTEXTFILE")) {
        std::string name = p.Param(1);
        if (name.empty() || name[0] != '/') name = folder + "/" + name;
        // Whole 18-byte packs (a closing zero byte allowed), as images hold them; or, as images
        // of older builds wrote it, the block as a drive reads it: a 4-byte header whose first
        // two bytes (big-endian) count the bytes after them, then the packs. The list keeps the
        // drive's form, header included.
        std::string block;
        try {
          block = orv::fileio::ReadWholeRegularFile(name, 64u << 10);
        } catch (const std::exception& e) {
          fail("the CD-Text file \"" + name + "\" cannot be read: " + e.what());
        }
        const std::size_t n = block.size() >= 4 ? (static_cast<std::size_t>(static_cast<unsigned char>(block[0])) << 8 |
                                                   static_cast<unsigned char>(block[1]))
                                                : 0;
        const bool headed = n >= 2 + 18 && (n - 2) % 18 == 0 &&
                            (block.size() == n + 2 || (block.size() == n + 3 && block.back() == 0));
        if (headed) {
          block.resize(n + 2);
        } else {
          if (block.size() % 18 == 1 && block.back() == 0) block.pop_back();
          // A pack begins with its type, 80h to 8Fh.
          if (block.size() < 18 || block.size() % 18 != 0 || (static_cast<unsigned char>(block[0]) & 0xF0) != 0x80)
            fail("the CD-Text file \"" + name + "\" holds no CD-Text packs");
          const std::size_t length = block.size() + 2;
          block.insert(0, std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), '\0', '\0'});
        }
        CDTextBlock.assign(block.begin(), block.end());
        CDTextPacks = CDTextBlock.data();
        CDTextFile = name;
      } else if (p.IsParam(0, "FILE")) {
        closeFile();
        std::string name = p.Param(1);
        // A relative name lies beside the cue sheet, wherever the program was started.
        if (name.empty() || name[0] != '/') name = folder + "/" + name;
        std::int64_t size = -1;
        if (TFilelistStream::IsFilelist(name)) {
          TFilelistStream s(name, CopyPartSize, fmOpenRead);
          size = s.GetSize();
        } else {
          size = orv::fileio::RegularFileSize(name);
        }
        if (size < 0) fail("the data file \"" + name + "\" is missing or not a regular file");
        file = name;
        fileSize = size;
        unassigned = size;
        bytePos = 0;
        sectorPos = 0;
        fileType = ftBinary;
        for (std::uint8_t k = 0; k < 7; ++k)
          if (p.IsParam(2, CueFileTypeWords[k])) fileType = k;
        if (fileType == ftAiff) fail("AIFF files are not read: the file \"" + name + "\" is to be given as WAVE or BINARY");
        if (fileType == ftWave) {
          // A wave file's header is no sound: its samples begin after its chunks, and a CD track
          // takes them only as they lie on a CD.
          std::int32_t samples = -1;
          try {
            TLargeFileStream wave(name, 0, fmOpenRead);
            samples = CheckCDAudioWave(wave);
            bytePos = wave.GetPosition();
          } catch (const std::exception&) {
            samples = -1;
          }
          if (samples < 0)
            fail("the wave file \"" + name + "\" holds no CD audio (PCM samples of 16 bits, stereo, 44,100 Hz)");
          unassigned = std::min<std::int64_t>(samples, size - bytePos);
        }
      } else if (p.IsParam(0, "TRACK")) {
        if (file.empty()) fail("TRACK before any FILE");
        if (tracks.size() + building.size() >= 99) fail("more than 99 tracks");
        const std::int32_t number = orv::copier::ItemNumber(p.Param(1));
        if (number < 1 || number > 99) fail("\"" + p.Param(1) + "\" is no track number (1 to 99)");
        if (number <= lastTrackNumber) fail("track " + std::to_string(number) + " does not follow track " + std::to_string(lastTrackNumber));
        lastTrackNumber = number;
        close(current);
        const int mode = orv::engine::FindSectorModeId(p.Param(2).c_str());
        if (mode < 0) throw Exception("Sector mode \"" + p.Param(2) + "\" is unknown.");
        building.clear();
        building.emplace_back();
        current = &building.back();
        current->Line = lineNo;
        current->Mode = mode;
        current->File = file;
        current->FileType = fileType;
        current->Info.TrackNumber = static_cast<std::uint8_t>(tracks.size() + 1);
        current->Info.Session = 1;
        current->Info.Control = IsAudioMode(mode) ? 0 : 4;
        current->Info.TrackKind = IsAudioMode(mode) ? tkAudio : IsMode1Mode(mode) ? tkMode1 : tkMode2;
      } else if (current && p.IsParam(0, "INDEX")) {
        const std::int32_t index = orv::copier::ItemNumber(p.Param(1));
        if (index == 1) current->Info.Start = orv::copier::ParseMSF(p.Param(2));
        if (index == 0) {
          current->Index0 = orv::copier::ParseMSF(p.Param(2));
          current->HasIndex0 = true;
        }
      } else if (current && (p.IsParam(0, "PREGAP") || p.IsParam(0, "POSTGAP"))) {
        const std::int32_t v = orv::copier::ParseMSF(p.Param(1));
        const bool stored = p.IsParam(2, "DATA");
        if (p.IsParam(0, "PREGAP")) {
          current->Info.Pregap = v;
          current->PregapStored = stored;
        } else {
          current->Info.Postgap = v;
          current->PostgapStored = stored;
        }
      } else if (p.IsParam(0, "ISRC")) {
        if (!current) fail("ISRC before any TRACK");
        const std::string isrc = p.Param(1);
        if (!ValidIsrc(isrc)) fail("ISRC needs 12 letters and digits");
        std::memcpy(current->Info.ISRC, isrc.data(), 12);
        current->Info.ISRCValid = 1;
      } else if (current && p.IsParam(0, "FLAGS")) {
        for (int k = 1; k <= p.ParamCount(); ++k) {
          if (p.IsParam(k, "DCP")) current->Info.Control = static_cast<std::uint8_t>(current->Info.Control | 0x02);
          if (p.IsParam(k, "4CH")) current->Info.Control = static_cast<std::uint8_t>(current->Info.Control | 0x08);
          if (p.IsParam(k, "PRE")) current->Info.Control = static_cast<std::uint8_t>(current->Info.Control | 0x01);
        }
      } else if (current && p.IsParam(0, "LENGTH")) {
        current->Info.Length = orv::copier::ParseMSF(p.Param(1));
        current->HasLength = current->Info.Length > 0;
      } else if (current && p.IsParam(0, "SESSION")) {
        const std::int32_t s = orv::copier::ItemNumber(p.Param(1));
        current->Info.Session = static_cast<std::uint8_t>(s >= 1 && s <= 99 ? s : 1);
      } else if (p.IsParam(0, "TITLE") || p.IsParam(0, "PERFORMER") || p.IsParam(0, "SONGWRITER")) {
        const int kind = p.IsParam(0, "TITLE") ? 0 : p.IsParam(0, "PERFORMER") ? 1 : 2;
        cueTexts[current ? current->Info.TrackNumber : 0][static_cast<std::size_t>(kind)] = p.Param(1);
      } else if (current && p.IsParam(0, "REM") && p.IsParam(1, "LENGTH")) {
        // The length an image of a precision that is not raw records for other programs' sake
        // (see AddCueLines); a remark of another program's that is no time stays a remark.
        try {
          current->Info.Length = orv::copier::ParseMSF(p.Param(2));
          current->HasLength = current->Info.Length > 0;
        } catch (const Exception&) {
        }
      } else if (p.IsParam(0, "REM") && p.IsParam(1, "UNREADABLE")) {
        const std::int32_t n = orv::copier::ItemNumber(p.Param(2));
        const std::int32_t pos = orv::copier::ItemNumber(p.Param(3));
        const std::int32_t count = orv::copier::ItemNumber(p.Param(4));
        if (n < 1 || count < 1 || pos < -100000) fail("a REM UNREADABLE line needs a track, a position and a count");
        // Tracks are numbered as written; the last may still be the current one.
        if (static_cast<std::size_t>(n) <= tracks.size())
          tracks[static_cast<std::size_t>(n) - 1].Unreadable.emplace_back(pos, count);
        else if (current && static_cast<std::size_t>(n) == tracks.size() + 1)
          current->Unreadable.emplace_back(pos, count);
        else
          fail("a REM UNREADABLE line names no track");
      }
    } catch (const Exception& e) {
      const std::string what = e.what();
      if (what.rfind(CueSheetName + ":", 0) == 0) throw;
      fail(what);
    }
  }
  closeFile();
  if (tracks.empty()) throw Exception(CueSheetName + ": the cue sheet describes no track");
  // The cue sheet's texts become the copy's CD-Text, unless a CD-Text file gives it whole.
  if (!cueTexts.empty() && CDTextBlock.empty()) {
    TCDTextProperties text;
    text.SetTrackCount(static_cast<int>(tracks.size()));
    for (const auto& [entry, lines] : cueTexts) {
      if (entry > static_cast<int>(tracks.size())) continue;
      text.SetTitle(entry, QString::fromStdString(lines[0]));
      text.SetPerformer(entry, QString::fromStdString(lines[1]));
      text.SetSongwriter(entry, QString::fromStdString(lines[2]));
    }
    std::vector<std::uint8_t> block(CDTextBlockSize, 0);
    const TCDTextBuildResult built = text.BuildPacks(block.data(), block.size());
    if (built.PackCount > 0) {
      block.resize(CDTextHeaderSize + static_cast<std::size_t>(built.PackCount) * CDTextPackSize);
      CDTextBlock = std::move(block);
      CDTextPacks = CDTextBlock.data();
      StatusDisplay->SetText(skSettings, sfLog, QStringLiteral("    The cue sheet's titles and performers are written as CD Text."));
      if (built.Truncated)
        StatusDisplay->SetText(skWarning, sfLog,
                               QStringLiteral("%1 of the cue sheet's texts do not fit into the CD Text and are cut or left out.")
                                   .arg(built.CutTexts));
    }
  }

  // Everything was read: now the tracks are built. A cue sheet's sessions are a CD's.
  SessionsMedium = 1;
  int lastSession = 0;
  for (CueTrackRead& r : tracks) {
    r.Info.Pregap = r.Info.Pregap + r.PregapUnstored;   // the file's places are all counted: now the disc's gap
    if (r.Info.Session > lastSession) {
      if (lastSession > 0) ++SessionCount;
      lastSession = r.Info.Session;
    }
    const int mode = WritableMode(r.Mode, r.Info.TrackNumber);
    auto track = std::make_unique<TCopyCDTrack>(this, StatusDisplay, mode, orv::engine::SectorModeSize(mode),
                                                r.Info, nullptr);
    track->FileSectorSize = orv::engine::SectorModeSize(r.Mode);
    track->FileName = r.File;
    track->FileType = r.FileType;
    track->FileOffset = r.FileOffset;
    track->SourceByteOrder = r.FileType == ftMotorola ? 0 : 1;
    track->HasPregapData = r.PregapStored && r.Info.Pregap > 0;
    track->PregapUnstored = r.PregapUnstored;
    track->HasPostgapData = r.PostgapStored && r.Info.Postgap > 0;
    track->PostgapToRead = r.PostgapStored ? static_cast<std::int32_t>(r.Info.Postgap) : 0;
    track->Unreadable = r.Unreadable;
    Add(std::move(track));
  }
  FTotalPosition = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
  FSumOfLengths = sumLengths;
  PassCount = 1;
}

// ---------------------------------------------------------------------------------------------
// Space, lengths, truncation and the end

std::int64_t TCopyTrackList::NeededBytes() {
  std::int64_t needed = 0;
  for (int i = 0; i < Count(); ++i) {
    TCopyCDTrack* t = CopyTrack(i);
    if (t->Skip) continue;
    if (Profile.UseCompression() && t->TrackKind != tkAudio) continue;
    std::int64_t sectors = t->Length;
    const bool pregapStored = (RawReading() || t->StorePregap) && t->TrackInfo.Pregap > 0;
    if (RawReading()) sectors += t->PostgapToRead;
    // A stored pre-gap comes with the run-out blocks in front of it.
    if (pregapStored) sectors += static_cast<std::int64_t>(t->TrackInfo.Pregap) - t->PregapUnstored + t->RunOutBefore;
    needed += sectors * t->SectorSize;
  }
  return needed;
}

std::string TCopyTrackList::TargetFolder() const {
  if (ImageMode == 1) return Folder(CueSheetName);
  return GlobalSettings().GetDataPath(0).toStdString();
}

void TCopyTrackList::CheckSpace() {
  if (!(ImageMode == 1 || (ImageMode == 0 && Profile.SaveToHardDisk() && (Profile.WriteMethod() != 0 || ForceSpaceCheck))))
    return;
  const std::int64_t needed = NeededBytes();
  const std::string folder = TargetFolder();
  for (;;) {
    const std::int64_t free = DiskFreeBytes(folder);
    if (free < 0 || free >= needed) return;
    const int answer = StatusDisplay->MessageBox(
        QStringLiteral("The selected write method requires %1 MB of free disk space.\nThere are only %2 MB available.")
            .arg(Q(GroupedNumber(needed / 1048576)))
            .arg(Q(GroupedNumber(free / 1048576))),
        QStringLiteral("Warning"), MB_RETRYCANCEL | MB_ICONERROR);
    if (answer != IDRETRY) Abort();
  }
}

void TCopyTrackList::Finish() {
  if (FLocked && SourceDevice) {
    SourceDevice->Unlock();
    FLocked = false;
  }
  if (OnFinish) OnFinish(this);
}

std::int32_t TCopyTrackList::WrittenTail(const TCopyCDTrack& t) const {
  // What the writer puts after the track's data: its post-gap and, written track-at-once, the
  // run-out blocks of a data track (the engine's one rule of gaps on a disc).
  const auto g = orv::engine::GapsOnDisc(t.Pregap, t.Postgap, t.SectorMode, Profile.WriteMethod() == 0, false);
  return g.Postgap + g.RunOut;
}

std::int32_t TCopyTrackList::GetLengthFlags(int flags, int first, int last) {
  if (Count() == 0) return 0;
  if (last == 0) last = Count() - 1;
  if (first > last) return 0;
  std::int64_t sum = 0;
  const bool raw = RawReading();
  for (int i = std::max(first, 0); i <= last && i < Count(); ++i) {
    TCopyCDTrack* t = CopyTrack(i);
    if (t->Skip && !(flags & 2)) continue;
    sum += t->Length;
    const bool pregapCounted = t->HasPregapData || raw;
    if (pregapCounted) sum += t->Pregap;
    if (t->HasPostgapData || raw) sum += t->Postgap;
    if (flags & 1) {
      // A pre-gap is written once: from the source where it is read, else by the writer.
      if (i > 0 && !pregapCounted) sum += t->Pregap;
      sum += WrittenTail(*t);
    }
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
}

void TCopyTrackList::TruncateTo(std::int32_t capacity) {
  std::int64_t position = -150;
  bool cut = false;
  for (int i = 0; i < Count(); ++i) {
    TCopyCDTrack* t = CopyTrack(i);
    if (cut) {
      t->Skip = true;
      continue;
    }
    const std::int32_t tail = WrittenTail(*t);
    const std::int64_t total = static_cast<std::int64_t>(t->Pregap) + t->Length + tail;
    if (position + total <= capacity) {
      position += total;
      continue;
    }
    cut = true;
    if (capacity - position - tail >= 302) t->Length = static_cast<std::int32_t>(capacity - position - t->Pregap - tail);
    else t->Skip = true;
  }
}
