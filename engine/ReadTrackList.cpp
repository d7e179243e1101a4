/*
 * Copies disc tracks into files: audio as wave files, or through a temporary wave into MP3, and
 * other tracks as sector images, split when too large. AddTrack queues tracks, and Execute runs
 * ReadAll on the caller's thread or on its own one. ReadAll gives each track to ReadTrack, which
 * moves blocks from TDeviceCDTrack into a TTrackOutput. Tracks may be queued while reading runs,
 * so FGate guards the list. A failed track does not hold up the next ones unless FStop or a user
 * break ends the reading; the collected failures are raised at the end.
 */
#include "engine/ReadTrackList.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/settings/DWRSett.h"
#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PartFile.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/SectorModes.h"
#include "engine/StatusDisplay.h"
#include "engine/mp3/MP3Streams.h"
#include "platform/vcl/Bytes.h"
#include "platform/win/DialogService.h"

namespace {

constexpr std::int32_t kSectorsPerRead = 13;
// In bytes: CD audio runs at 176,400 bytes a second, so one chunk is a quarter of a second of
// sound.
constexpr std::int64_t kMp3Chunk = 44100;

const char* const kFreeSpaceText =
    "%1 free disk space are required\nbut only %2 are available.\n\nDelete Files to gain free disk space and "
    "press\n\"Retry\" or press \"Abort\" to stop the operation.";
const char* const kCancelledText = "You canceled reading \"%1\".\n\nDo you want to save the data that has been read?";
const char* const kErrorText = "An error occured while reading \"%1\".\n\nDo you want to save the data that has been read?";

// Returns the extension with its dot. A dot in a folder name does not count: "/a.b/track" has no
// extension.
std::string Extension(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : name.substr(dot);
}

std::string NamePart(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of non-ASCII names can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file a track is read into: a temporary file renamed into place when kept, or a split
// image written in place (removed with its parts when not kept).
class TTrackOutput {
 public:
  // Exactly one of FPlain and FSplit is set, for the object's whole use; the other methods choose
  // their way by testing FPlain.
  TTrackOutput(const std::string& fileName, bool split, std::int64_t partSize) {
    FFileName = fileName;
    if (split) FSplit = std::make_unique<TFilelistStream>(fileName, partSize, fmCreate);
    else FPlain = std::make_unique<TPartFile>(fileName);
  }
  // Counts the wave header too, so ReadTrack compares it with header plus track data.
  std::int64_t Written = 0;
  void Write(const void* data, std::int64_t count) {
    if (FPlain) FPlain->Write(data, count);
    else if (FSplit->Write(data, count) != count) throw EWriteError("Error writing the image " + FFileName);
    Written += count;
  }
  // Keeps the file; a wave file's header then says how much was really read.
  void Keep(bool wave) {
    // A partial wave still has the header for the full track, so it is overwritten in place with
    // the length really written. Going through FPlain directly leaves Written unchanged.
    if (wave && FPlain && Written >= std::int64_t(kWaveHeaderSize)) {
      TWaveHeader header;
      MakeCDAudioWaveHeader(static_cast<std::uint32_t>(Written - kWaveHeaderSize), header);
      FPlain->Stream().SetPosition(0);
      FPlain->Write(header.data(), header.size());
    }
    // The plain file gets its final name only here. A split image was written under its own name,
    // so closing it is enough.
    if (FPlain) FPlain->Commit();
    FSplit.reset();
  }
  void Discard() {
    FPlain.reset();   // the temporary file goes with it
    if (FSplit) TFilelistStream::DestroyAndDelete(std::move(FSplit));
  }

 private:
  std::string FFileName;
  std::unique_ptr<TPartFile> FPlain;
  std::unique_ptr<TFilelistStream> FSplit;
};

}  // namespace

namespace orv::jobs {

// Turns a caption into a single file name that cannot lead into another folder: "Side A/B."
// becomes "Side A-B".
std::string PlainFileName(const std::string& caption) {
  std::string name;
  for (unsigned char c : caption) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') c = c == '/' || c == '\\' ? '-' : ' ';
    name += static_cast<char>(c);
  }
  const auto first = name.find_first_not_of(". ");
  // Leading dots go as well, so that neither ".." nor a hidden file can result.
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // With 200 bytes the name stays below the 255 that common file systems take, even with
  // ".wav.tmp" appended.
  name.resize(orv::bytes::Utf8CutLength(name, 200));
  return name.empty() ? std::string("Track") : name;
}

}  // namespace orv::jobs

// ---- TDeviceCDTrack ------------------------------------------------------------------------

TDeviceCDTrack::TDeviceCDTrack(TReadTrackList* list, const orv::hw::TTrackInfo& record, const std::string& fileName)
    : List(list), TrackRecord(record), FileName(fileName) {
  Control = record.Control;
  Length = record.Length.Get();
  Pregap = std::max<std::int32_t>(0, record.Pregap.Get());
  Postgap = std::max<std::int32_t>(0, record.Postgap.Get());
  DataKind = record.TrackKind;
  // The mode decides the sector size below, and ReadSectors passes it to the drive. The
  // verification in MediumCheck.cpp reads the same modes 17, 13 and 0 with 2,352, 2,336 and 2,048
  // bytes a sector.
  SectorMode = record.TrackKind == tkAudio ? 17
               : record.TrackKind == tkMode2 || record.TrackKind == tkMode2Form1 || record.TrackKind == tkMode2Mixed
                   ? 13
                   : 0;
  SectorSize = orv::engine::SectorModeSize(SectorMode);
  // The record's start is the first sector of the pre-gap, which is not copied: a start of 1000
  // with a pre-gap of 150 reads from 1150.
  ReadAddress = record.Start.Get() + Pregap;
}

// Readies the drive for one track and must run before ReadSectors, which depends on the read
// procedure, byte order and retry count set here. EndPart is its counterpart.
void TDeviceCDTrack::BeginPart(std::int32_t) {
  ICDRomDevice* device = List->Device.Get();
  if (!TrackInfoRead) {
    orv::hw::TTrackInfo fresh{};
    if (device->GetTrackInfo(TrackRecord.TrackNumber, &fresh, 16) == HW_OK) {
      Pregap = std::max<std::int32_t>(0, fresh.Pregap.Get());
      Postgap = std::max<std::int32_t>(0, fresh.Postgap.Get());
    }
    // Set even when the drive gave no answer: the gaps from the constructor then stay, and the
    // drive is not asked again.
    TrackInfoRead = true;
  }
  if (device->SetReadMode(&TrackRecord, SectorMode) != HW_OK || device->GetReadProc(&FRead) != HW_OK || !FRead.Proc)
    throw ECDReadError(QStringLiteral("The drive cannot read track %1.").arg(TrackRecord.TrackNumber).toStdString());
  TCapabilities caps{};
  // Wave files hold samples low byte first, so audio from a drive reporting byte order 0 is
  // swapped in ReadSectors. If the capabilities cannot be read, the data is left as it comes.
  SwapBytes = IsAudio() && device->GetCapabilities(&caps) == HW_OK && caps.AudioByteOrder == 0;
  TDeviceInfo info{};
  if (device->GetDeviceInfo(&info) == HW_OK) {
    TDevSettings settings(orv::hw::GetFixedText(info.Identification));
    settings.Load();
    // A negative setting counts as 0, which still leaves one attempt for each block.
    SoftwareRetries = std::max(0, settings.SoftwareReadRetries());
    // A speed the drive refuses is said (once for the reading); the reading goes on at the
    // drive's speed.
    if (!device->SetReadSpeed(IsAudio() ? settings.ReadAudioSpeed() : settings.ReadDataSpeed()) &&
        !List->SpeedRefusalSaid && List->Display) {
      List->SpeedRefusalSaid = true;
      List->Display->MessageBox(QStringLiteral("The selected speed could not be set."), QStringLiteral("Warning"),
                                MB_OK | MB_ICONWARNING);
    }
    if (settings.SetHardwareReadRetries()) device->SetReadRetries(settings.HardwareReadRetries());
  }
  // A drive that refuses the lock is read all the same; the flag makes EndPart undo only a lock
  // that was obtained.
  FLocked = device->Lock() == HW_OK;
}

// Reads one block at ReadAddress and moves on past it. It either fills the whole block and returns
// count or throws, so the caller need not handle short reads.
std::int32_t TDeviceCDTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t, std::uint8_t*,
                                         std::int32_t) {
  bool ok = false;
  // The first attempt is not a retry: with SoftwareRetries at 3 a block is read up to four times,
  // and the messages run from 1/3 to 3/3.
  for (int attempt = 0; attempt <= SoftwareRetries && !ok; ++attempt) {
    if (attempt > 0 && List->Display)
      List->Display->AddText(1, QStringLiteral("Recovering read error at position %1 (%2/%3)")
                                    .arg(ReadAddress)
                                    .arg(attempt)
                                    .arg(SoftwareRetries));
    ok = FRead.Proc(FRead.Handle, ReadAddress, count, SectorMode, buffer) == 0;
  }
  if (!ok && !List->IgnoreReadErrors)
    throw ECDReadError(QStringLiteral("Error reading %1 sectors from position %2 in track %3")
                           .arg(count)
                           .arg(ReadAddress)
                           .arg(TrackRecord.TrackNumber)
                           .toStdString());
  // The whole block is zeroed, even if a single sector was at fault, because the read result does
  // not tell which one. The file keeps its full length, so later sectors stay at their right
  // offsets.
  if (!ok) {
    // Left out by request; never passed on as data.
    std::memset(buffer, 0, std::size_t(count) * SectorSize);
    if (List->Display)
      List->Display->SetText(skWarning, 0, QStringLiteral("%1 sectors from position %2 in track %3 could not be read "
                                                          "and were filled with zeros.")
                                               .arg(count)
                                               .arg(ReadAddress)
                                               .arg(TrackRecord.TrackNumber));
  }
  if (ok && SwapBytes)
    for (std::size_t i = 0; i + 1 < std::size_t(count) * SectorSize; i += 2) std::swap(buffer[i], buffer[i + 1]);
  // Advances after a zero-filled block as well, otherwise the next block would be read from the
  // wrong place.
  ReadAddress += count;
  return count;
}

// May run twice for one track, as ReadTrack calls it again when something fails after the normal
// end; the cleared flag makes the second call do nothing.
void TDeviceCDTrack::EndPart() {
  if (FLocked) List->Device->Unlock();
  FLocked = false;
}

// ---- TReadTrackList ------------------------------------------------------------------------

TReadTrackList::TReadTrackList(ICDRomDevice* device, TStatusDisplay* display) : Device(device), Display(display) {
  if (Display) {
    Display->EnableCancel(false);
    Display->ShowStatus(7, 0, -1);
    Display->ShowStatus(6, DWR_STAT_READDATAINIT, -1);
  }
}

// The reading thread uses this object's members, so it must have ended before they go; destroying
// a joinable std::thread would also terminate the program.
TReadTrackList::~TReadTrackList() { WaitFor(); }

// Does nothing when no thread was started or it was joined already. It must not be called from
// OnFinished of a threaded reading, which runs on the very thread to be joined.
void TReadTrackList::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

// Repeats until the space suffices or the user gives up, which raises a user break. Bytes already
// written no longer count: with 700 MB required and 200 MB written, 500 MB must be free. A
// negative answer means the free space is unknown and lets the reading go on.
void TReadTrackList::CheckFreeSpace(const std::string& folder) {
  for (;;) {
    const std::int64_t needed = BytesRequired - BytesWritten;
    const std::int64_t free = DiskFreeBytes(AddBackslash(folder, '/'));
    if (free < 0 || free >= needed) return;
    const QString text = QString::fromLatin1(kFreeSpaceText)
                             .arg(QString::fromStdString(SizeToText(BytesRequired)))
                             .arg(QString::fromStdString(SizeToText(free)));
    if (!Display) throw Exception(text.toStdString());
    if (Display->MessageBox(text, QStringLiteral("Warning"), MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY)
      RaiseUserBreak();
  }
}

TDeviceCDTrack* TReadTrackList::AddTrack(const orv::hw::TTrackInfo& record, const std::string& fileName) {
  std::string name = fileName;
  const bool audio = record.TrackKind == tkAudio;
  if (Extension(NamePart(name)).empty()) name += audio ? ".wav" : ".iso";
  // With a destination folder set, the folder in fileName is dropped and only the cleaned name is
  // used.
  if (!DestinationFolder.empty()) name = AddBackslash(DestinationFolder, '/') + orv::jobs::PlainFileName(NamePart(name));
  auto track = std::make_unique<TDeviceCDTrack>(this, record, name);
  // Used when converting to MP3: the wave is read into this file first, then encoded into
  // FileName.
  track->TempFileName = name + ".wav.tmp";
  if (!DestinationFolder.empty()) CheckFreeSpace(DestinationFolder);
  TotalSectors += track->Length;
  if (Display) Display->SetTotal(TotalSectors);
  BytesRequired += track->Bytes() + 128;
  TDeviceCDTrack* added = track.get();
  // ReadAll may be looking at the list on its own thread at this moment. The plain pointer was
  // taken before the move, after which the unique_ptr is empty.
  std::lock_guard<std::mutex> gate(FGate);
  Add(std::move(track));
  return added;
}

void TReadTrackList::SetDestinationFolder(const std::string& folder, int fromTrack) {
  // Runs before the gate is taken, because it may wait for the user's answer and the reading
  // thread needs the gate for its next track.
  if (DestinationFolder.empty()) CheckFreeSpace(folder);
  std::lock_guard<std::mutex> gate(FGate);
  DestinationFolder = folder;
  // fromTrack counts from 0. Tracks before it keep their names, so files already read or being
  // read can be left alone.
  for (int i = std::max(0, fromTrack); i < Count(); ++i) {
    TDeviceCDTrack* t = Track(i);
    t->FileName = AddBackslash(folder, '/') + orv::jobs::PlainFileName(NamePart(t->FileName));
    t->TempFileName = t->FileName + ".wav.tmp";
  }
}

// Fetches the track records anew, since BeginPart passes them to the drive when it sets the read
// mode. A track the drive gives no answer for keeps its old record.
void TReadTrackList::Prepare() {
  if (Display) {
    Display->ShowStatus(0, DWR_STAT_READING, -1);
    Display->ShowStatus(1, DWR_STAT_READING, -1);
  }
  for (int i = 0; i < Count(); ++i) {
    TDeviceCDTrack* t = Track(i);
    orv::hw::TTrackInfo fresh{};
    if (Device->GetTrackInfo(t->TrackRecord.TrackNumber, &fresh, 0) == HW_OK) t->TrackRecord = fresh;
  }
}

void TReadTrackList::Execute(bool threaded) {
  // An earlier thread must be joined first: assigning to a joinable std::thread terminates the
  // program.
  WaitFor();
  Running = true;
  Threaded = threaded;
  if (threaded) {
    FThreadError = nullptr;
    FThread = std::thread([this] {
      try {
        ReadAll();
      } catch (const std::exception& e) {
        // An exception leaving the thread function would terminate the program, so it is kept here
        // for later. An EAbort is kept too, but not shown.
        FThreadError = std::current_exception();
        // The display takes it to the main thread; without one the message goes its own way.
        if (!dynamic_cast<const EAbort*>(&e)) {
          if (Display) Display->ShowException(e);
          else ShowExceptionMessage(e);
        }
      }
      // Cleared before OnFinished, so the handler already sees the reading as ended. The handler
      // runs on the reading thread here, and on the caller's thread in the unthreaded case.
      Running = false;
      if (OnFinished) OnFinished(this);
    });
    return;
  }
  try {
    ReadAll();
  } catch (...) {
    Running = false;
    if (OnFinished) OnFinished(this);
    throw;
  }
  Running = false;
  if (OnFinished) OnFinished(this);
}

void TReadTrackList::ReadAll() {
  if (Display) {
    Display->EnableCancel(false);
    Display->ShowStatus(7, 0, -1);
    Display->ShowStatus(6, DWR_STAT_READDATAINIT, -1);
  }
  std::vector<std::string> failures;
  FStop = false;
  for (int i = 0; !FStop; ++i) {
    TDeviceCDTrack* track = nullptr;
    int count = 0;
    {
      // Tracks added meanwhile are read too; the next one is taken under the gate.
      std::lock_guard<std::mutex> gate(FGate);
      count = Count();
      if (i >= count) break;
      track = Track(i);
    }
    try {
      ReadTrack(*track, i, count);
    } catch (const EUserBreak&) {
      // A user break ends the whole list at once, without the two callbacks below.
      throw;
    } catch (const std::exception& e) {
      // The track stays failed whatever was kept of it; the next tracks are still read.
      failures.push_back(e.what());
    }
    // Called for failed tracks as well, so a handler has to look at Complete before it uses the
    // file.
    if (OnTrackRead) OnTrackRead(track);
    if (track->OnRead) track->OnRead(track);
  }
  if (!failures.empty()) {
    std::string text;
    for (const std::string& f : failures) text += (text.empty() ? "" : "\n") + f;
    throw ECDReadError(text);
  }
}

// Reads one track into its file and sets Complete only when everything, including the MP3
// encoding, has succeeded. Any failure leaves as an exception, even if the user keeps the partial
// file.
void TReadTrackList::ReadTrack(TDeviceCDTrack& t, int index, int count) {
  t.Complete = false;
  const bool toMp3 = ToMP3 && t.IsAudio();
  // For MP3 the progress range is twice the track's length: reading fills the first half, Compress
  // the second.
  const int passes = toMp3 ? 2 : 1;
  if (Display) {
    if (count == 1) Display->ShowStatus(0, DWR_STAT_READING, -1);
    else Display->ShowStatusArgs(0, DWR_STAT_READINGTRACK, -1, {index + 1, count});
    Display->SetTrackTotal(t.Length * passes);
    Display->ShowStatusArgs(2, DWR_STAT_READPROGRESS, -1, {0, std::int32_t(t.Bytes() / 1048576)});
  }
  // Wave files are never split; Keep relies on this when it rewrites a header in a plain file.
  const bool split = !t.IsAudio() && t.Bytes() > MaxPartSize;
  std::string target = toMp3 ? t.TempFileName : t.FileName;
  // A split image gets the extension in addition to its own: "disc.bin" becomes "disc.bin.iso".
  if (split && Lower(Extension(target)) != ".iso") target += ".iso";
  auto output = std::make_unique<TTrackOutput>(target, split, MaxPartSize);
  const std::int64_t headerBytes = t.IsAudio() ? std::int64_t(kWaveHeaderSize) : 0;
  try {
    if (t.IsAudio()) {
      TWaveHeader header;
      // The header goes out first and states the full length, as if the track will be read whole;
      // Keep(true) corrects it for a partial file.
      MakeCDAudioWaveHeader(static_cast<std::uint32_t>(t.Bytes()), header);
      output->Write(header.data(), header.size());
    }
    t.BeginPart(0);
    if (Display) Display->EnableCancel(true);
    std::vector<std::uint8_t> buffer(std::size_t(kSectorsPerRead) * t.SectorSize);
    auto last = std::chrono::steady_clock::now();
    std::int32_t sectorsSince = 0;
    for (std::int32_t done = 0; done < t.Length;) {
      // The last block may be shorter: 100 sectors are read as seven blocks of 13 and one of 9.
      const std::int32_t n = std::min(kSectorsPerRead, t.Length - done);
      t.ReadSectors(buffer.data(), n, t.SectorSize, nullptr, 0);
      output->Write(buffer.data(), std::int64_t(n) * t.SectorSize);
      BytesWritten += std::int64_t(n) * t.SectorSize;
      done += n;
      sectorsSince += n;
      if (!Display) continue;
      const auto now = std::chrono::steady_clock::now();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (ms >= 2000) {
        std::uint8_t record[20] = {};
        const std::uint32_t msField = static_cast<std::uint32_t>(ms), sectorsField = static_cast<std::uint32_t>(sectorsSince);
        std::memcpy(record + 12, &msField, 4);
        std::memcpy(record + 16, &sectorsField, 4);
        Display->ReservedHook2(record);
        // For example, 1,500 sectors of 2,048 bytes in 2,000 ms make 1,536,000 bytes a second;
        // 15,000 sectors left then take 20 seconds.
        const double rate = double(sectorsSince) * t.SectorSize / double(ms) * 1000.0;
        const double remaining = rate > 0 ? double(t.Length - done) * t.SectorSize / rate : 0;
        if (remaining > 1) Display->ShowStatusArgs(8, DWR_STAT_TIMEREMAINING, -1, {QString::fromStdString(MillisecondsToText(std::int64_t(remaining * 1000)))});
        else Display->ShowStatus(8, 0, -1);
        last = now;
        sectorsSince = 0;
      }
      // The product is formed in 64 bits, as 1,048,576 sectors of 2,048 bytes already exceed a
      // 32-bit integer.
      Display->ShowStatusArgs(2, DWR_STAT_TRACKPROGRESS, -1,
                              {std::int32_t(std::int64_t(done) * t.SectorSize / 1048576), std::int32_t(t.Bytes() / 1048576)});
      Display->SetProgress(done, done);
      if (Display->IsCancelled()) RaiseUserBreak();
    }
    if (Display) Display->EnableCancel(false);
    t.EndPart();
    if (output->Written != headerBytes + t.Bytes())
      throw ECDReadError(QStringLiteral("Track %1 ended after %2 of %3 bytes.")
                             .arg(t.TrackRecord.TrackNumber)
                             .arg(output->Written - headerBytes)
                             .arg(t.Bytes())
                             .toStdString());
    output->Keep(false);
    // Compress opens the file by name, so it must be closed by now. The empty pointer also tells
    // the handler below that no partial file is left to ask about.
    output.reset();
    if (toMp3) Compress(t, index, count);
    t.Complete = true;
  } catch (const std::exception& e) {
    t.EndPart();
    if (Display) Display->EnableCancel(false);
    if (toMp3) std::remove(t.TempFileName.c_str());
    const bool userBreak = dynamic_cast<const EUserBreak*>(&e) != nullptr;
    // There is nothing to offer the user when the file was already kept, when it is only the
    // temporary wave of an MP3, or when no track data followed the header.
    if (!output || toMp3 || output->Written <= headerBytes) {
      if (output) output->Discard();
      throw;
    }
    const QString text = QString::fromLatin1(userBreak ? kCancelledText : kErrorText).arg(QString::fromStdString(target));
    // Without a display nobody can be asked, and the partial file is discarded.
    const bool keep = Display && Display->MessageBox(text, QStringLiteral("Confirmation"), MB_YESNO | MB_ICONWARNING) == IDYES;
    if (keep) {
      output->Keep(t.IsAudio());
      throw;   // kept, but not read whole: the failure stands
    }
    output->Discard();
    // Makes ReadAll leave its loop after this track; the failure is still collected and raised
    // there.
    FStop = true;   // the reading ends here
    throw;
  }
}

// Encodes the temporary wave into FileName, through the CompressFile handler if one is set,
// otherwise with the built-in encoder. The wave is removed on success and on failure; if it cannot
// even be opened, ReadTrack's handler removes it.
void TReadTrackList::Compress(TDeviceCDTrack& t, int index, int count) {
  if (Display) {
    Display->ShowStatusArgs(0, DWR_STAT_COMPRESSINGTRACK, -1, {index + 1, count});
    Display->EnableCancel(!CompressFile);   // the compressing window has its own Cancel
  }
  if (CompressFile) {
    try {
      CompressFile(t.TempFileName, t.FileName);
    } catch (...) {
      std::remove(t.TempFileName.c_str());
      if (Display) Display->EnableCancel(false);
      throw;
    }
    std::remove(t.TempFileName.c_str());
    if (Display) Display->EnableCancel(false);
    return;
  }
  std::ifstream in(t.TempFileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file " + t.TempFileName);
  // The encoder takes bare samples, so the wave header is skipped.
  in.seekg(std::streamoff(kWaveHeaderSize));
  try {
    TMP3EncodeStream mp3(t.FileName);
    std::vector<char> chunk(kMp3Chunk);
    std::int64_t done = 0;
    while (in) {
      in.read(chunk.data(), std::streamsize(chunk.size()));
      // The last read usually comes up short and sets the stream's fail state, yet its bytes still
      // count; the loop ends only after they were encoded.
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      mp3.Write(chunk.data(), n);
      done += n;
      if (Display) {
        // Continues after the reading pass: for a track of 1,000 sectors, 1,176,000 bytes encoded
        // are 500 sectors, shown as 1,500 of 2,000.
        Display->SetProgress(t.Length + std::int32_t(done / t.SectorSize), 0);
        if (Display->IsCancelled()) RaiseUserBreak();
      }
    }
    // Checked before Finish, so an MP3 made from a shortened wave is not completed as if it were
    // whole.
    if (done != t.Bytes()) throw ECDReadError("The wave file of track " + std::to_string(t.TrackRecord.TrackNumber) + " is incomplete.");
    mp3.Finish();
  } catch (...) {
    in.close();
    std::remove(t.TempFileName.c_str());
    throw;
  }
  in.close();
  std::remove(t.TempFileName.c_str());
  if (Display) Display->EnableCancel(false);
}
