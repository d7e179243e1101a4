/*
 * Turns the project's audio, image and custom track nodes into engine tracks that deliver their
 * sectors to a disc write. Prepare comes first: it copies the node's track information, settles
 * lengths, gaps and byte counts, and raises an error for a source that cannot serve, before any
 * sector is read. After that each part (pre-gap, data, post-gap) runs through BeginPart,
 * ReadSectors and EndPart, which share the open stream and the count of source bytes already read.
 * Image and audio tracks pad what the source does not fill with zeros, whereas custom tracks pass
 * the same calls on to a client and accept only exact amounts. The creators registered at the end
 * connect the node types to these classes.
 */
#include "project/jobs/CreateMediaTracks.h"

#include <QString>

#include <algorithm>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "engine/StatusDisplay.h"
#include "engine/WritingError.h"
#include "project/AudioTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/jobs/WizardTrackList.h"

namespace {

// Also used when a seek to the data start fails; it then reports 0 bytes of the start offset.
[[noreturn]] void RaiseShortSource(const std::string& fileName, std::int64_t got, std::int64_t wanted) {
  throw EWritingError::WithMessage(QString::fromUtf8("The file \"%1\" ended early: %2 of %3 bytes could be read.")
                                       .arg(QString::fromStdString(fileName))
                                       .arg(got)
                                       .arg(wanted));
}

// Where the 2324 bytes of a Form 2 packet begin in a source sector of the mode.
std::size_t PacketOffset(int mode) {
  // A mode not listed takes the packet from the sector's first byte. Prepare relies on these
  // offsets to refuse sectors too small for a packet, so a new mode needs its entry here as well
  // as a matching sector size.
  switch (mode) {
    case 11: case 13: return 8;
    case 12: return 12;
    case 21: case 24: case 25: return 24;
    default: return 0;
  }
}

// With 8 subheader bytes before it and 4 closing bytes after it, this gives the 2336-byte sector
// that ReadSectors puts out: 8 + 2324 + 4.
constexpr std::size_t kForm2Data = 2324;

// The node's track information as the engine's track: length, gaps, control, sector size and
// mode, session 1. Returns it for what the caller derives from it.
TTrackInfo TakeTrackInfo(TCreateCDTrack& track, TTreePersistentData& node) {
  // Gaps are copied as the node states them; whether their data comes from the source is decided
  // afterwards in each Prepare.
  TTrackInfo info;
  node.GetTrackInfo(info);
  track.Length = static_cast<std::int32_t>(info.Sectors);
  track.Pregap = static_cast<std::int32_t>(info.Pregap);
  track.Postgap = static_cast<std::int32_t>(info.Postgap);
  track.Control = info.Control;
  track.SectorSize = info.SectorSize;
  track.SectorMode = static_cast<std::int32_t>(info.SectorMode);
  track.Session = 1;
  return info;
}

}  // namespace

namespace orv::jobs {

// Marks count stereo samples, 588 to a sector of 2352 bytes. With length 100, the marks 500, 1176,
// 1200 and 58800 become sectors 0, 2, 2 and 100, and only 2 is kept: 0 is the track's start, the
// second 2 is a repeat and 100 lies past the last sector, 99.
TCueIndexList IndexTableOfMarks(const std::vector<std::int32_t>& marks, std::int32_t length) {
  std::vector<std::int32_t> sectors;
  for (std::int32_t mark : marks) sectors.push_back(mark / 588);
  std::sort(sectors.begin(), sectors.end());
  // std::unique removes only neighbours that are equal, so the sort has to come first; it also
  // gives the cue sheet rising positions.
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  TCueIndexList list;
  // Indexes 2 to 99 leave room for 98 positions. Further ones are dropped without a word here; the
  // audio track's Prepare counts and logs them.
  for (std::int32_t s : sectors)
    if (s > 0 && s < length && list.Count < 98) list.Positions[list.Count++] = s;
  return list;
}

// Finds the first stream id in an MPEG pack and derives the subheader from it. Bytes beyond size
// read as -1, which matches no id, so a short pack falls through to the plain subheader instead of
// reading past its end.
TXASubheader SubheaderOfPack(const std::uint8_t* pack, std::size_t size, std::uint8_t fileNumber) {
  TXASubheader h;
  h.File = fileNumber;
  auto at = [&](std::size_t i) -> int { return i < size ? pack[i] : -1; };
  int id = -1;
  // The top two bits of byte 4 tell the pack versions apart: 0x44 gives 0x40, an MPEG-2 header,
  // while 0x21 gives 0 and goes to the MPEG-1 branch with its 12-byte header.
  if (at(4) >= 0 && (at(4) & 0xC0) == 0x40) {
    // MPEG-2 pack header: 14 bytes and the stuffing its byte 13 counts. A system header there
    // (the first pack of a stream) counts as its first stream, as in an MPEG-1 stream: the pack
    // holds stream data, it is no empty sector.
    if (at(13) >= 0) {
      // Inside this block h is the header's length and hides the subheader h. With no stuffing it
      // is 14, so the stream id after the 00 00 01 prefix is byte 17.
      const std::size_t h = 14 + static_cast<std::size_t>(at(13) & 7);
      id = at(h + 3);
      // A system header has 12 bytes (start code, length and fixed fields) before its first stream
      // entry, so after a 14-byte pack header that entry's id is byte 26.
      if (id == 0xBB) id = at(h + 12);
    }
  } else {
    id = at(15);
    if (id == 0xBB && at(16) >= 0 && at(17) >= 0) {
      // A system header: the first stream it describes.
      const int length = at(16) << 8 | at(17);
      id = length >= 16 ? at(30) : length == 9 ? at(25) : at(21 + static_cast<std::size_t>(length));
    }
  }
  // 0xBE is the padding stream, which belongs to no audio or video channel, so Channel keeps its
  // initial value.
  if (id == 0xBE) {
    h.Submode |= 1;
    h.Coding = 0x1F;
  } else if (id >= 0xC0 && id <= 0xC2) {
    // The channel is the stream number counted from 1: 0xC0 gives 1, 0xC1 gives 2 and 0xC2 gives
    // 3. Higher audio ids match no branch.
    h.Coding = 0x7F;
    h.Channel = static_cast<std::uint8_t>((id & 0x3F) + 1);
    h.Submode |= 4;
  } else if (id == 0xE0 || id == 0xE1) {
    // Video is numbered the same way: 0xE0 is channel 1 and 0xE1 channel 2.
    h.Coding = 0x0F;
    h.Channel = static_cast<std::uint8_t>((id & 0x1F) + 1);
    h.Submode |= 2;
  }
  // A packet of zeros, as in the margins around the image, matches no branch and leaves with only
  // the file number set.
  return h;
}

}  // namespace orv::jobs

// ---------------------------------------------------------------------------------------------

TCreateImageTrack::TCreateImageTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay,
                                     TTreeImageTrack* node)
    : FTrackList(trackList), FStatusDisplay(statusDisplay), FNode(node),
      FIndexTable(std::make_unique<TCueIndexList>()) {}

TCreateImageTrack::~TCreateImageTrack() = default;

// Goes to the log only, whereas Warn uses the warning kind without the log-only flag. Without a
// status display both drop their text.
void TCreateImageTrack::Log(const std::string& text) {
  if (FStatusDisplay) FStatusDisplay->SetText(skStatus, sfLog | sfLogOnly, QString::fromStdString(text));
}

void TCreateImageTrack::Warn(const std::string& text) {
  if (FStatusDisplay) FStatusDisplay->SetText(skWarning, sfLog, QString::fromStdString(text));
}

// Leaves FISRC either empty or convertible, which FillCueEntry builds on. It is cleared first so
// that a second Prepare cannot keep an earlier code; a placeholder is passed over without a
// warning. The converted code is discarded here, because the conversion serves only as the check.
void TCreateImageTrack::TakeISRC(const TTreeAudioTrack& node, bool audio) {
  FISRC.clear();
  if (IsPlaceholderISRC(node.FISRC)) return;
  const std::string track = "Track " + std::to_string(node.FTrackNumber);
  char code[12];
  if (!audio)
    Warn(track + ": its ISRC \"" + node.FISRC + "\" is not written: only audio tracks carry one.");
  else if (!ISRCCodeForCue(node.FISRC, code))
    Warn(track + ": its ISRC \"" + node.FISRC +
         "\" is not written: it is no code of the form CC-OOO-YY-NNNNN (country and owner letters or digits, year "
         "and number digits).");
  else
    FISRC = node.FISRC;
}

// Reports Length as it stands, so it must be called after Prepare has settled it; for audio that
// means after the gaps lying in the source are subtracted.
void TCreateImageTrack::TellSourceChange(const TTreeAudioTrack& node) {
  if (node.FSourceChange.empty()) return;
  Warn("Track " + std::to_string(node.FTrackNumber) + ": " + node.FSourceChange +
       ": the track is written as the file is now, " + TrackLengthText(Length) + " (" + std::to_string(Length) +
       " sectors).");
}

// Read may return fewer bytes than asked for, so it is repeated until count is reached. Callers
// need no check of their own: a source that ends early raises an error instead of leaving a partly
// filled block.
void TCreateImageTrack::ReadSource(std::uint8_t* target, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const std::int64_t n = FStream->Read(target + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  if (got < count) RaiseShortSource(FImageFileName, got, count);
}

// Settles what BeginPart and ReadSectors use later, above all FImageBytes, the exact number of
// bytes they will take from the file. The file is opened here only to be measured; BeginPart opens
// it again for reading.
void TCreateImageTrack::Prepare(bool onTheFly) {
  FOnTheFly = onTheFly;
  const TTrackInfo info = TakeTrackInfo(*this, *FNode);
  DataKind = info.TrackMode;
  Reopenable = true;
  FAudioImage = info.TrackMode == 1;
  // Raw audio images hold the samples as drives read them and bin files keep them: little-endian.
  if (FAudioImage) SourceByteOrder = 1;
  FMpeg = FNode->FImageType == 1;
  // A Video CD's MPEG track is Form 2 from its pre-gap to its post-gap: a recorder would make
  // the gaps of a track of mixed forms as Form 1 sectors, so the track delivers them itself.
  HasPregapData = FMpeg && Pregap > 0;
  HasPostgapData = FMpeg && Postgap > 0;
  // MPEG sectors are rebuilt on the way out, so their size in the file may differ from the size on
  // the disc. Other images are copied unchanged and have one size for both.
  FSourceSectorSize = FMpeg ? SectorModeBytes(FNode->FSectorMode) : SectorSize;
  // In mode 21, for example, the packet starts at byte 24, so a sector needs at least 24 + 2324 =
  // 2348 bytes.
  if (FMpeg && static_cast<std::size_t>(FSourceSectorSize) < PacketOffset(FNode->FSectorMode) + kForm2Data)
    throw EWritingError::WithMessage(QStringLiteral("Track %1: sectors of %2 bytes hold no MPEG packet of 2324 bytes.")
                                         .arg(FNode->FTrackNumber)
                                         .arg(FSourceSectorSize));
  FFrontMargin = FNode->FFrontMargin;
  // The MPEG sequence's file number: one less than its track (the first sequence of a Video CD
  // is track 2, file 1); file 0 means the disc's own structures, so an MPEG first track is file 1.
  FFileNumber = std::max(1, FNode->FTrackNumber - 1);
  FImageFileName = FNode->FFileName;
  TakeISRC(*FNode, FAudioImage);
  TellSourceChange(*FNode);

  // How much of the file the track takes: the data length, else the file from the data start.
  TLargeFileStream file(FImageFileName, 0, fmOpenRead | fmShareDenyNone);
  // Zero is allowed and gives a track of zero sectors; only a start beyond the end of the file is
  // an error.
  const std::int64_t available = file.Size() - FNode->FDataStart;
  if (available < 0)
    throw EWritingError::WithMessage(QString::fromUtf8("The image data of \"%1\" starts at byte %2, beyond its end.")
                                         .arg(QString::fromStdString(FImageFileName))
                                         .arg(FNode->FDataStart));
  FImageBytes = FNode->FDataLength > 0 ? FNode->FDataLength : available;
  if (FImageBytes > available) {
    Log("Track " + std::to_string(FNode->FTrackNumber) + ": the image \"" + FImageFileName + "\" holds " +
        std::to_string(available) + " bytes from its data start, fewer than the " + std::to_string(FImageBytes) +
        " bytes set; the rest of the track is written as zero sectors.");
    FImageBytes = available;
  }
  // The track never takes more than its sectors hold.
  const std::int64_t room = (std::int64_t(Length) - FFrontMargin) * FSourceSectorSize;
  // With 100 sectors, a front margin of 10 and 2352 bytes a sector, at most 90 * 2352 = 211680
  // bytes are taken. A margin longer than the track makes room negative; the inner max keeps the
  // upper bound from falling below the lower one, which std::clamp does not permit.
  FImageBytes = std::clamp<std::int64_t>(FImageBytes, 0, std::max<std::int64_t>(room, 0));
  // For example, 5000 bytes in sectors of 2352 leave 296 in the last one and 2056 to fill.
  // ReadSectors supplies these zeros by clearing its buffer before it reads.
  if (const std::int64_t rest = FImageBytes % FSourceSectorSize; rest != 0)
    Log("Track " + std::to_string(FNode->FTrackNumber) + ": the image \"" + FImageFileName + "\" ends inside a sector of " +
        std::to_string(FSourceSectorSize) + " bytes: its last sector holds " + std::to_string(rest) +
        " bytes and is filled up with " + std::to_string(FSourceSectorSize - rest) + " zero bytes.");
  if (FNode->FFrontMargin > 0 || FNode->FRearMargin > 0)
    Log("Track " + std::to_string(FNode->FTrackNumber) + ": " + std::to_string(FNode->FFrontMargin) +
        " zero sectors before and " + std::to_string(FNode->FRearMargin) + " after the image data.");
}

// The base class fills the entry first and the lines below override parts of it. Indexes points
// into the table this track owns, so the entry must not be used after the track is gone. For an
// image track the table stays empty; the audio track's Prepare fills it.
void TCreateImageTrack::FillCueEntry(TCueSheetEntry& entry) {
  TCreateCDTrack::FillCueEntry(entry);
  entry.ISRCCodeValid = 0;
  if (FAudioImage && ISRCCodeForCue(FISRC, entry.ISRC)) entry.ISRCCodeValid = 255;
  if (FMpeg) entry.DataType = 1;
  entry.NumOfIndexs = static_cast<std::uint8_t>(FIndexTable->Count);
  entry.Indexes = FIndexTable.get();
}

// Each data part opens the file anew and resets both counters, so the part can be delivered again
// from its beginning. FPart is kept because ReadSectors must tell gaps from data.
void TCreateImageTrack::BeginPart(std::int32_t part) {
  FPart = part;
  if (part != tpData) return;  // a gap of an MPEG track: no source
  FStream = std::make_unique<TLargeFileStream>(FImageFileName, 0, fmOpenRead | fmShareDenyNone);
  FDelivered = 0;
  FImageRead = 0;
  if (FStream->Seek(FNode->FDataStart, soFromBeginning) != FNode->FDataStart)
    RaiseShortSource(FImageFileName, 0, FNode->FDataStart);
  FConvertBuffer.clear();
}

// Returns count for any positive request, with zero sectors where the margins lie or the image has
// ended. The position comes from FDelivered, which counts sectors including margins, and
// FImageRead, which counts image bytes, so calls must follow one another in order.
std::int32_t TCreateImageTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                            std::uint8_t*, std::int32_t) {
  if (count <= 0) return 0;
  if (FPart != tpData) {
    // Gap sectors of an MPEG track: empty Form 2 sectors of no file or channel.
    for (std::int32_t i = 0; i < count; ++i) {
      std::uint8_t* out = buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(sectorSize);
      std::memset(out, 0, static_cast<std::size_t>(sectorSize));
      // Bytes 2 and 6 are the submode in the two copies of the subheader; 0x20 is its Form 2 bit.
      out[2] = out[6] = 0x20;
    }
    return count;
  }
  const std::size_t unit = static_cast<std::size_t>(FMpeg ? FSourceSectorSize : sectorSize);
  std::uint8_t* target = buffer;
  // MPEG sectors are read into a buffer of their own, since their size in the file need not be the
  // size put out.
  if (FMpeg) {
    FConvertBuffer.resize(static_cast<std::size_t>(count) * unit);
    target = FConvertBuffer.data();
  }
  // The front margin, the rest of a partial last sector and the rear margin all get their zeros
  // from this, so it must happen before the read.
  std::memset(target, 0, static_cast<std::size_t>(count) * unit);
  std::int32_t n = count;
  std::uint8_t* at = target;
  // With a margin of 5 and a first call for 16 sectors, 5 stay zero and the image fills the other
  // 11. A call that ends inside the margin leaves n at 0 and reads nothing.
  if (FDelivered < FFrontMargin) {
    const std::int64_t k = std::min<std::int64_t>(FFrontMargin - FDelivered, count);
    at += static_cast<std::size_t>(k) * unit;
    n -= static_cast<std::int32_t>(k);
  }
  const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(n) * static_cast<std::int64_t>(unit),
                                                     FImageBytes - FImageRead);
  if (wanted > 0) {
    ReadSource(at, wanted);
    FImageRead += wanted;
  }
  FDelivered += count;
  if (FMpeg) {
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint8_t* packet = target + static_cast<std::size_t>(i) * unit + PacketOffset(FNode->FSectorMode);
      // The step is fixed at 2336 bytes and does not follow sectorSize, so the buffer must hold
      // count * 2336 bytes for an MPEG track.
      std::uint8_t* out = buffer + static_cast<std::size_t>(i) * 2336;
      const auto h = orv::jobs::SubheaderOfPack(packet, kForm2Data, static_cast<std::uint8_t>(FFileNumber));
      const std::uint8_t sub[4] = {h.File, h.Channel, h.Submode, h.Coding};
      // CD-ROM XA stores the four subheader bytes twice in a row.
      std::memcpy(out, sub, 4);
      std::memcpy(out + 4, sub, 4);
      std::memmove(out + 8, packet, kForm2Data);
      std::memset(out + 8 + kForm2Data, 0, 4);
    }
  }
  return count;
}

// clear alone would keep the memory, so shrink_to_fit asks for its release between parts.
void TCreateImageTrack::EndPart() {
  FConvertBuffer.clear();
  FConvertBuffer.shrink_to_fit();
  FStream.reset();
}

// ---------------------------------------------------------------------------------------------

TCreateAudioTrack::TCreateAudioTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay,
                                     TTreeAudioTrack* node)
    : TCreateImageTrack(trackList, statusDisplay, nullptr), FAudioNode(node) {}

// The base class was constructed with a null image node, so its Prepare, BeginPart and ReadSectors
// must not be called from this class; everything is taken from FAudioNode instead.
void TCreateAudioTrack::Prepare(bool onTheFly) {
  FOnTheFly = onTheFly;
  const TTrackInfo info = TakeTrackInfo(*this, *FAudioNode);
  SectorSize = 2352;
  SectorMode = 17;
  DataKind = 1;
  SourceByteOrder = 1;
  Reopenable = true;
  FAudioImage = true;
  FImageFileName = FAudioNode->FFileName;
  // Gaps whose sound lies in the source are taken from the track's length.
  HasPregapData = FAudioNode->FPregapUserData && Pregap > 0;
  HasPostgapData = FAudioNode->FPostgapUserData && Postgap > 0;
  // Of 1000 sectors with a pre-gap of 150 in the source, 850 remain as Length. FAudioBytes below
  // still covers all 1000, because the gap parts read from the same sound.
  if (HasPregapData) Length -= Pregap;
  if (HasPostgapData) Length -= Postgap;
  if (Length <= 0)
    throw EWritingError::WithMessage(QString::fromUtf8("Track %1: the audio file \"%2\" is shorter than its gaps.")
                                         .arg(FAudioNode->FTrackNumber)
                                         .arg(QString::fromStdString(FImageFileName)));
  // The sound itself; the rest of the track's last sector is silence (ReadSectors pads it).
  FAudioBytes = std::int64_t(info.Sectors) * 2352;
  // A source size of 0 or less sets no limit. Otherwise a track of 3 sectors (7056 bytes) with
  // 6000 bytes of sound reads 6000, and the last 1056 are silence.
  if (const std::int64_t sourceBytes = FAudioNode->GetSourceBytes(); sourceBytes > 0)
    FAudioBytes = std::min(FAudioBytes, sourceBytes);
  // Index 1 is the track's start: a mark there is that index; the others are indexes 2, 3, ...
  *FIndexTable = orv::jobs::IndexTableOfMarks(FAudioNode->FIndexes, Length);
  std::vector<std::int32_t> atStart;
  for (std::int32_t mark : FAudioNode->FIndexes)
    if (mark / 588 == 0) atStart.push_back(mark);
  // All marks in sector 0 together count as one used mark, namely index 1. For the marks 0, 100,
  // 1176 and 1200 the table holds one position, so 2 of the 4 are used and 2 are reported.
  const std::size_t used = static_cast<std::size_t>(FIndexTable->Count) + (atStart.empty() ? 0 : 1);
  if (used < FAudioNode->FIndexes.size())
    Log("Track " + std::to_string(FAudioNode->FTrackNumber) + ": " +
        std::to_string(FAudioNode->FIndexes.size() - used) +
        " index marks are not written (beyond the track's end, repeated, or more than 98).");
  // Only a code the user gave goes on the disc; one that cannot be written is told.
  TakeISRC(*FAudioNode, true);
  TellSourceChange(*FAudioNode);
  // The source is opened once here, so a file that is gone or damaged stops the job before
  // anything is written.
  std::unique_ptr<TLargeStream> source = FAudioNode->OpenSourceStream();
  // The stream may already stand past a file header when it is opened, so only what follows its
  // position counts. An MP3 source is not measured here; if it runs short, ReadSource raises the
  // error during reading.
  const std::int64_t size = source->Size() - source->Position();
  if (!FAudioNode->FIsMP3 && size < FAudioBytes) RaiseShortSource(FImageFileName, size, FAudioBytes);
}

void TCreateAudioTrack::FillCueEntry(TCueSheetEntry& entry) {
  TCreateImageTrack::FillCueEntry(entry);
}

void TCreateAudioTrack::BeginPart(std::int32_t part) {
  // The parts that read the source follow one another in it: the first of them starts at the
  // audio's beginning, the next ones go on where the previous one ended.
  const bool first = part == tpPregap || (part == tpData && !HasPregapData);
  // EndPart closes the stream, so a later part opens it again and reads past the FImageRead bytes
  // already delivered, at most 1 MiB at a time. After a pre-gap of 150 sectors that is 352800
  // bytes. The first part always reopens, which puts it at the start of the sound.
  if (!FStream || first) {
    FStream = FAudioNode->OpenSourceStream();
    if (!first && FImageRead > 0) {
      std::vector<std::uint8_t> skip(static_cast<std::size_t>(std::min<std::int64_t>(FImageRead, 1 << 20)));
      for (std::int64_t left = FImageRead; left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(skip.size()));
        ReadSource(skip.data(), n);
        left -= n;
      }
    }
  }
  // Reset only for the first part: later parts need the count to find their place and to know how
  // much sound is left.
  if (first) FImageRead = 0;
  FDelivered = 0;
}

std::int32_t TCreateAudioTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                            std::uint8_t*, std::int32_t) {
  if (count <= 0) return 0;
  const std::int64_t bytes = std::int64_t(count) * sectorSize;
  // FAudioBytes spans all parts that read the source, so a gap and the data after it draw on one
  // common remainder.
  const std::int64_t wanted = std::min(bytes, FAudioBytes - FImageRead);
  if (wanted > 0) {
    ReadSource(buffer, wanted);
    FImageRead += wanted;
  }
  // Only the part after the sound is cleared. With 3000 bytes left for two sectors of 2352, the
  // last 1704 of the 4704 bytes become silence.
  if (wanted < bytes) std::memset(buffer + std::max<std::int64_t>(wanted, 0), 0,
                                  static_cast<std::size_t>(bytes - std::max<std::int64_t>(wanted, 0)));
  FDelivered += count;
  return count;
}

// FImageRead is left alone on purpose of the next BeginPart, which continues from it.
void TCreateAudioTrack::EndPart() { FStream.reset(); }

// ---------------------------------------------------------------------------------------------

TCreateCustomTrack::TCreateCustomTrack(TCreateTrackList* trackList, TStatusDisplay* statusDisplay,
                                       TTreeCustomTrack* node)
    : FTrackList(trackList), FStatusDisplay(statusDisplay), FNode(node) {}

// The other methods reach the client through here, so a node without a callback gives an error
// naming the track instead of a null access.
ICustomTrackClient& TCreateCustomTrack::Client() {
  if (!FNode->FCallback)
    throw EWritingError::WithMessage(
        QStringLiteral("Track %1: no client delivers the data of the custom track.").arg(FNode->FTrackNumber));
  return *FNode->FCallback;
}

// Only negative results are failures; zero and positive codes pass. The code is shown as eight hex
// digits.
void TCreateCustomTrack::Check(std::int32_t result, const char* call) {
  if (result < 0)
    throw EWritingError::WithMessage(QStringLiteral("Track %1: the client of the custom track failed in %2 (0x%3).")
                                         .arg(FNode->FTrackNumber)
                                         .arg(QString::fromLatin1(call))
                                         .arg(static_cast<std::uint32_t>(result), 8, 16, QLatin1Char('0')));
}

void TCreateCustomTrack::Prepare(bool) {
  TakeTrackInfo(*this, *FNode);
  SectorMode = 0;   // the only mode a custom track has
  Reopenable = false;
  // Called only for its check, so a missing client stops the job during preparation.
  Client();
}

void TCreateCustomTrack::Open(bool, std::int32_t) { Check(Client().OnPrepareData(), "OnPrepareData"); }

void TCreateCustomTrack::BeginPart(std::int32_t part) { Check(Client().OnStartRead(part), "OnStartRead"); }

// The client puts its data into the node's FView block, from where it is copied to the caller's
// buffer. The size is checked before the client is asked, so it is not asked for more than the
// block holds: 65536 bytes take 32 sectors of 2048, while a request for 33 raises an error.
std::int32_t TCreateCustomTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                             std::uint8_t*, std::int32_t) {
  if (count <= 0) return 0;
  const std::int64_t wanted = std::int64_t(count) * sectorSize;
  if (wanted > static_cast<std::int64_t>(FNode->FView.size()))
    throw EWritingError::WithMessage(QStringLiteral("Track %1: %2 bytes do not fit the custom track's data block.")
                                         .arg(FNode->FTrackNumber)
                                         .arg(wanted));
  // Starts at 0, so a client that reports success without setting it counts as having delivered
  // nothing.
  std::int32_t bytes = 0;
  Check(Client().OnNeedData(count, sectorSize, bytes), "OnNeedData");
  // The amount must match exactly. Nothing is padded as in the other tracks, since bytes left in
  // the block from an earlier call would otherwise be copied as new data.
  if (bytes != wanted)
    throw EWritingError::WithMessage(
        QStringLiteral("Track %1: the client of the custom track delivered %2 bytes for %3 sectors of %4 bytes.")
            .arg(FNode->FTrackNumber)
            .arg(bytes)
            .arg(count)
            .arg(sectorSize));
  std::memcpy(buffer, FNode->FView.data(), static_cast<std::size_t>(wanted));
  return count;
}

void TCreateCustomTrack::EndPart() { Check(Client().OnEndRead(), "OnEndRead"); }

// ---------------------------------------------------------------------------------------------

namespace orv::jobs {

// Must run before a track list creates tracks of these three types. Each creator checks the node's
// real class, because the list hands it over as the common base type.
void RegisterMediaTrackCreators() {
  TWizardTrackList::RegisterTrackCreator(
      ttAudio, [](TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node) -> std::unique_ptr<TCreateCDTrack> {
        auto* track = dynamic_cast<TTreeAudioTrack*>(node);
        // An image node is also an audio node by inheritance, so the first cast alone would accept
        // it; the second check turns it away.
        if (!track || dynamic_cast<TTreeImageTrack*>(node)) throw Exception("The track is not an audio track.");
        // A node whose source could not be loaded stops here with the message kept from loading.
        if (track->FUnavailable) throw Exception(track->FLoadError);
        return std::make_unique<TCreateAudioTrack>(list, display, track);
      });
  TWizardTrackList::RegisterTrackCreator(
      ttImage, [](TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node) -> std::unique_ptr<TCreateCDTrack> {
        auto* track = dynamic_cast<TTreeImageTrack*>(node);
        if (!track) throw Exception("The track is not an image track.");
        if (track->FUnavailable) throw Exception(track->FLoadError);
        return std::make_unique<TCreateImageTrack>(list, display, track);
      });
  TWizardTrackList::RegisterTrackCreator(
      ttCustom, [](TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node) -> std::unique_ptr<TCreateCDTrack> {
        auto* track = dynamic_cast<TTreeCustomTrack*>(node);
        if (!track) throw Exception("The track is not a custom track.");
        // No check for an unavailable source is made for this type; a missing client is found in
        // Prepare.
        return std::make_unique<TCreateCustomTrack>(list, display, track);
      });
}

}  // namespace orv::jobs
