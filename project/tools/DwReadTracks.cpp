// `dwtool read-tracks`: tracks of the disc in a drive read into files of a folder through the
// program's track reader: "NN Title.wav" (CD-Text title) or "Track NN.wav" for audio, "Track
// NN.iso" for data; with --mp3 audio tracks become ".mp3" files.
#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "base/tools/SignalCancel.h"
#include "base/tools/Tools.h"
#include "engine/StatusDisplay.h"
#include "platform/cdtext/CdTextPacks.h"
#include "project/datatrack/ImageSave.h"
#include "engine/ReadTrackList.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

namespace {

const char* const kUsage = "usage: dwtool read-tracks LETTER --to DIR [--tracks N,..] [--mp3] [--force]\n";

// The CD-Text titles of the disc by track number (empty when it has none).
std::vector<std::string> CDTextTitles(ICDRomDevice* device) {
  // Room for a 4-byte header and 256 packs of 18 bytes, 4612 bytes in all.
  std::vector<std::uint8_t> buffer(4 + 18 * 256, 0);
  if (device->ReadCDText(static_cast<std::int32_t>(buffer.size()), buffer.data()) != HW_OK) return {};
  // The first two bytes are a big-endian length that also counts the two header bytes after it. A
  // length of 38 gives (38 - 2) / 18 = 2 packs. Below 2 the unsigned subtraction would wrap, and
  // the cap of 256 keeps Decode inside the buffer.
  const std::size_t length = (std::size_t(buffer[0]) << 8 | buffer[1]);
  if (length < 2) return {};
  const std::size_t packs = std::min<std::size_t>((length - 2) / 18, 256);
  return orv::vdrive::cdtext::Decode(buffer.data() + 4, packs).block.title;
}

}  // namespace

// Works in stages: arguments and folder are checked before the drive is opened, then every track
// is named and listed, then existing files are looked for, and only then is audio or data read.
// Returns 2 for bad arguments or a missing drive, 1 for a failure and 26 when cancelled.
int CmdReadTracks(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string letterText, folder, trackList;
  bool mp3 = false, force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) folder = args[++i];
    else if (args[i] == "--tracks" && i + 1 < args.size()) trackList = args[++i];
    else if (args[i] == "--mp3") mp3 = true;
    else if (args[i] == "--force") force = true;
    else if (letterText.empty() && !args[i].empty() && args[i][0] != '-') letterText = args[i];
    else {
      err << kUsage;
      return 2;
    }
  }
  const char letter = ParseDriveLetter(letterText);
  struct stat st {};
  if (letter == 0 || folder.empty()) {
    err << kUsage;
    return 2;
  }
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err << "dwtool read-tracks: \"" << folder << "\" is no folder\n";
    return 2;
  }
  std::set<int> wanted;
  // For "1,3" the first pass takes "1" and moves to 2, the second takes "3" and moves to 4, past
  // the size of 3. The test is <= so that a trailing comma, as in "1,", yields an empty item and
  // is refused. Duplicates merge in the set.
  for (std::size_t at = 0; !trackList.empty() && at <= trackList.size();) {
    const std::size_t comma = std::min(trackList.find(',', at), trackList.size());
    const std::string item = trackList.substr(at, comma - at);
    // At most two digits, so stoi can't overflow.
    if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789") != std::string::npos) {
      err << "dwtool read-tracks: bad track number \"" << item << "\"\n";
      return 2;
    }
    wanted.insert(std::stoi(item));
    at = comma + 1;
  }

  ComPtr<ICDRomDevice> device = OpenDriveOfLetter(letter, "read-tracks", err);
  if (!device) return 2;
  TDiscInfo info{};
  if (device->GetDiskInfo(&info, 82) != HW_OK || info.TrackCount == 0) {
    err << "dwtool read-tracks: there is no readable disc in drive " << letter << "\n";
    return 1;
  }
  // "0" and "00" pass the parsing above and are refused here, along with numbers past the disc's
  // last track.
  for (int n : wanted)
    if (n < 1 || n > info.TrackCount) {
      err << "dwtool read-tracks: the disc has no track " << n << " (tracks 1-" << int(info.TrackCount) << ")\n";
      return 2;
    }

  // Declared before the display, which is given the address of its flag, and the display before
  // the list that uses it: destruction runs in reverse, so neither pointer outlives its target.
  orv::tools::TSignalCancel signalCancel;
  auto display = orv::datatrack::MakeConsoleImageDisplay(err, false, &signalCancel.Signalled());
  TReadTrackList list(device.Get(), display.get());
  const std::vector<std::string> titles = CDTextTitles(device.Get());
  for (int n = 1; n <= info.TrackCount; ++n) {
    // An empty set means no --tracks was given, and every track is taken.
    if (!wanted.empty() && !wanted.count(n)) continue;
    orv::hw::TTrackInfo record{};
    if (device->GetTrackInfo(n, &record, 0) != HW_OK) {
      err << "dwtool read-tracks: the information of track " << n << " cannot be read\n";
      return 1;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%02d", n);
    const bool audio = record.TrackKind == tkAudio;
    // Titles are indexed by track number, and the list may be empty or shorter than the disc.
    // Audio track 3 titled "Intro" becomes "03 Intro"; without a title, or for data, it is "Track
    // 03".
    std::string name = audio && std::size_t(n) < titles.size() && !titles[n].empty()
                           ? std::string(number) + " " + titles[n]
                           : "Track " + std::string(number);
    // The name becomes a plain file name (a title may hold anything); its extension is the kind's.
    name = orv::jobs::PlainFileName(name) + (audio ? (mp3 ? ".mp3" : ".wav") : ".iso");
    list.AddTrack(record, name);
  }
  if (list.Count() == 0) {
    err << "dwtool read-tracks: no track to read\n";
    return 1;
  }
  list.ToMP3 = mp3;
  // The names added above carry no folder, and the check below looks up each track's FileName, so
  // the folder has to be set first.
  list.SetDestinationFolder(folder);
  // Files there already are kept unless the user says --force; nothing is read then.
  if (!force) {
    std::vector<std::string> there;
    // lstat doesn't follow links, so a symbolic link counts as existing even when its target is
    // gone. All clashes are gathered first, so the user sees the whole list at once.
    for (int i = 0; i < list.Count(); ++i)
      if (struct stat existing {}; ::lstat(list.Track(i)->FileName.c_str(), &existing) == 0)
        there.push_back(list.Track(i)->FileName);
    if (!there.empty()) {
      for (const std::string& name : there) err << "dwtool read-tracks: \"" << name << "\" exists already\n";
      err << "dwtool read-tracks: nothing was read; --force replaces existing files\n";
      return 1;
    }
  }
  // A cancel has its own handler ahead of the general one, which gives it the exit code 26 instead
  // of 1.
  try {
    list.Prepare();
    list.Execute();
  } catch (const EUserBreak&) {
    err << "Operation Aborted.\n";
    return 26;
  } catch (const std::exception& e) {
    err << "dwtool read-tracks: " << e.what() << "\n";
    return 1;
  }
  // Reached only when the whole list was read, so standard output never names files of a failed
  // run.
  for (int i = 0; i < list.Count(); ++i) out << list.Track(i)->FileName << "\n";
  return 0;
}

}  // namespace orv::dwtool
