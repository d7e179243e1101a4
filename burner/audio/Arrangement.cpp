/*
 * Places wave files in CD format on a timeline, mixes ranges of it and writes the stretch between
 * MarkerA and MarkerB as a new project of audio tracks. LoadFromProject lays a project's tracks
 * end to end with a marker at each joint, and MergeBoundaries turns the markers into cut points.
 * MergeArrangement then writes one wave file per part, with Mix supplying the audio block by
 * block. Positions and lengths count stereo samples, not bytes. A TMixFiles object carries the
 * open source files from one Mix call to the next.
 */
#include "burner/audio/Arrangement.h"

#include <unistd.h>

#include <algorithm>

#include "base/tools/PathUtil.h"
#include "burner/audio/WaveFiles.h"
#include "platform/vcl/Exception.h"
#include "project/AudioTrack.h"
#include "project/VCD.h"

namespace orv::wavetools {
using orv::audio::TWaveBuffer;
using orv::audio::TPcmFormat;

namespace {

const TPcmFormat kCDFormat{orv::audio::kCDChannels, orv::audio::kCDRate};

// The file name without folder and last extension: "/a/Party.vcd" gives "Party" and "a.b.vcd"
// gives "a.b". A leading dot is no extension, so ".vcd" stays whole.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string TArrangerSample::Name() const {
  const auto slash = FileName.find_last_of('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

// Out-of-range tracks and negative starts are moved to the nearest allowed value, while a file in
// another format is refused. The exception comes before the list and Range are touched, so a
// failed call leaves the arrangement as it was.
TArrangerSample& TArrangement::AddSample(const std::string& fileName, int track, std::int64_t start) {
  TArrangerSample s;
  s.FileName = fileName;
  s.Track = std::clamp(track, 0, kTracks - 1);
  s.Start = std::max<std::int64_t>(start, 0);
  s.Info = orv::audio::ReadWaveFileInfo(fileName);
  if (!(s.Info.Format == kCDFormat))
    throw orv::audio::EAudioError("The wave file \"" + fileName +
                                  "\" is no CD audio (44,100 Hz, 16 bits, stereo); convert it first.");
  Range = std::max(Range, s.End());
  FSamples.push_back(std::move(s));
  return FSamples.back();
}

int TArrangement::RemoveSelected() {
  const auto before = FSamples.size();
  std::erase_if(FSamples, [](const TArrangerSample& s) { return s.Selected; });
  return static_cast<int>(before - FSamples.size());
}

int TArrangement::SelectedCount() const {
  return static_cast<int>(std::count_if(FSamples.begin(), FSamples.end(), [](const auto& s) { return s.Selected; }));
}

// Keeps at most one marker per position: an existing one there is replaced, and its id is no
// longer valid. The list stays sorted by position.
int TArrangement::AddMarker(std::int64_t position) {
  std::erase_if(FMarkers, [&](const TTrackMarker& m) { return m.Position == position; });
  int id;
  do {
    // xorshift: ids only need to be positive and unique in the list.
    FIdSeed ^= FIdSeed << 13;
    // The seed must never be 0, because xorshift turns 0 into 0 again and the loop would not end.
    FIdSeed ^= FIdSeed >> 17;
    FIdSeed ^= FIdSeed << 5;
    id = static_cast<int>(FIdSeed & 0x7FFFFFFF);
  } while (id == 0 || std::any_of(FMarkers.begin(), FMarkers.end(), [&](const auto& m) { return m.Id == id; }));
  FMarkers.push_back(TTrackMarker{id, position, "Track"});
  std::sort(FMarkers.begin(), FMarkers.end(), [](const auto& a, const auto& b) { return a.Position < b.Position; });
  return id;
}

bool TArrangement::DeleteMarker(int id) {
  return std::erase_if(FMarkers, [&](const TTrackMarker& m) { return m.Id == id; }) > 0;
}

// Finds only an exact match. As ids are positive, -1 can't be mistaken for one.
int TArrangement::MarkerAt(std::int64_t position) const {
  for (const auto& m : FMarkers)
    if (m.Position == position) return m.Id;
  return -1;
}

// Rows alternate between 0 and 1, so neighbouring tracks lie on different rows. Audio tracks
// without a usable wave file, or whose file AddSample refuses, are reported in skipped if the
// caller wants them, and leave no gap: position and row change only after a success.
void TArrangement::LoadFromProject(const TTreeVCD& project, std::vector<std::string>* skipped) {
  std::int64_t position = 0;
  int row = 0;
  std::vector<std::int64_t> ends;
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i) {
    auto* track = dynamic_cast<TTreeAudioTrack*>(project.GetTrack(i));
    if (!track || track->FTrackType != ttAudio) continue;
    if (track->FIsMP3 || track->FFromSourceCD || track->FUnavailable || track->FFileName.empty()) {
      if (skipped) skipped->push_back(track->GetCaption());
      continue;
    }
    // The tracks follow one another without their pauses, each on whole disc sectors (the disc
    // fills a track's last sector up): a track starts at the running sum of the tracks' lengths,
    // so that a merge's parts start with their tracks, not with the pause before them.
    try {
      const TArrangerSample& s = AddSample(track->FFileName, row, position);
      // Rounds the length up to whole sectors. With 588 samples per sector, a track of 1,000
      // samples moves the next start on by 1,176.
      position = s.Start + (s.Info.Samples + kSamplesPerSector - 1) / kSamplesPerSector * kSamplesPerSector;
      ends.push_back(position);
      row = 1 - row;
    } catch (const std::exception& e) {
      if (skipped) skipped->push_back(track->GetCaption() + ": " + e.what());
    }
  }
  // The last end gets no marker, as the arrangement ends there. Writing i + 1 < size, not i < size
  // - 1, keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) AddMarker(ends[i]);
  MarkerA = 0;
  MarkerB = Range;
}

// Returns the cut points from MarkerA to MarkerB; n points make n - 1 parts. Markers too close to
// B are left out, so they don't cut off a tiny last part.
std::vector<std::int64_t> TArrangement::MergeBoundaries() const {
  std::vector<std::int64_t> b{MarkerA};
  for (const auto& m : FMarkers)
    if (m.Position > MarkerA && m.Position < MarkerB - kMarkerEndMargin) b.push_back(m.Position);
  std::sort(b.begin(), b.end());
  if (b.back() != MarkerB) b.push_back(MarkerB);
  // Whole disc sectors, so each part is a track without padding and the parts follow one another
  // without a gap.
  for (auto& p : b) p = p / kSamplesPerSector * kSamplesPerSector;
  // Rounding down can put two points into the same sector. With 588 samples per sector, 600 and
  // 1,000 both become 588, and keeping both would make an empty part.
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return b;
}

// Opens all files up front, so a missing one fails before any mixing. Samples that use the same
// file share one open file.
TMixFiles::TMixFiles(const TArrangement& arrangement) {
  for (const auto& s : arrangement.Samples()) Get(s.FileName);
}

const orv::fileio::InputFile& TMixFiles::Get(const std::string& fileName) {
  auto& file = FFiles[fileName];
  if (!file) {
    try {
      file = std::make_unique<orv::fileio::InputFile>(fileName);
    } catch (const orv::fileio::FileError& e) {
      // Takes out the empty entry that the lookup above has just made, so the map holds no null
      // file.
      FFiles.erase(fileName);
      throw orv::audio::EAudioError(e.what());
    }
  }
  return *file;
}

TWaveBuffer TArrangement::Mix(std::int64_t from, std::int64_t count, TMixFiles& files) const {
  std::vector<TWaveBuffer> pieces;
  std::vector<orv::audio::TMixInput> inputs;
  // The inputs point into this vector. Without the reservation a later push_back could move the
  // pieces and leave those pointers dangling.
  pieces.reserve(FSamples.size());
  for (const auto& s : FSamples) {
    // Cuts the sample to the requested range. For 50 samples from 100 and a sample lying at 120 to
    // 200, a is 120 and b is 150, so its first 30 samples are loaded and placed at 120.
    const std::int64_t a = std::max(from, s.Start);
    const std::int64_t b = std::min(from + count, s.End());
    if (a >= b) continue;
    pieces.push_back(orv::audio::LoadWaveSamples(files.Get(s.FileName), s.Info, a - s.Start, b - a));
    inputs.push_back({&pieces.back(), a});
  }
  return orv::audio::MixRange(inputs, kCDFormat, from, count);
}

std::string MergeProjectFileName(const std::string& sourceProjectFile, const std::string& folder) {
  return CreateUniqueFile(folder + "/" + BaseName(sourceProjectFile) + " (Mixed).vcd");
}

// The first choice for part 3 is "Merge Track 3.wav", then "Merge Track 3(1).wav" and so on.
std::string MergeTrackFileName(const std::string& folder, int part) {
  const std::string base = folder + "/Merge Track " + std::to_string(part);
  return CreateFirstFreeFile([&](int k) { return k == 0 ? base + ".wav" : base + "(" + std::to_string(k) + ").wav"; });
}

// Checks the range and the disk space before it creates a file. If a later step inside the try
// block throws, the wave files and the project file are deleted and the exception goes on to the
// caller, so a failed merge leaves no partial result behind.
std::unique_ptr<TTreeVCD> MergeArrangement(const TArrangement& arrangement, const std::string& sourceProjectFile,
                                           const std::string& projectFolder, const std::string& samplesFolder,
                                           const TMergeProgress& progress) {
  const std::vector<std::int64_t> bounds = arrangement.MergeBoundaries();
  // Also catches a marker B that lies before A: the boundaries then run backwards, and the sizes
  // below would be negative.
  if (bounds.size() < 2 || bounds.front() >= bounds.back())
    throw orv::audio::EAudioError("There is nothing to merge: marker B must lie at least one sector after marker A.");
  const std::int64_t needed = (bounds.back() - bounds.front()) * kCDFormat.BlockAlign();
  std::int64_t freeBytes = -1;
  if (!HasRoomFor(samplesFolder + "/x", needed, &freeBytes))
    throw orv::audio::EAudioError(NoRoomText(samplesFolder, freeBytes, needed));

  const std::string projectFile = MergeProjectFileName(sourceProjectFile, projectFolder);
  auto project = std::make_unique<TTreeVCD>(projectFile, false);
  project->MarkLoaded();
  std::vector<std::string> written;
  try {
    // Every sample file stays open for the whole merge and is closed when it ends or fails.
    TMixFiles files(arrangement);
    const int parts = static_cast<int>(bounds.size()) - 1;
    for (int n = 1; n <= parts; ++n) {
      // Neighbouring parts share a boundary, so no sample is lost or written twice.
      const std::int64_t start = bounds[n - 1], end = bounds[n];
      const std::string fileName = MergeTrackFileName(samplesFolder, n);
      // Noted before the writing starts, so a half-written file is deleted too.
      written.push_back(fileName);
      WriteWaveFrom(
          fileName, kCDFormat, end - start, [&](std::int64_t at, std::int64_t count) { return arrangement.Mix(start + at, count, files); },
          [&](std::int64_t done, std::int64_t total, bool& cancel) {
            if (progress) progress(n, parts, static_cast<int>(done * 100 / total), cancel);
          });
      auto track = std::make_unique<TTreeAudioTrack>(project.get(), static_cast<int>(project->GetTrackCount()) + 1, true);
      track->SetSourceFile(fileName);
      // No pauses, so that the parts play on without a break, as they did in the arrangement.
      track->FPregap = 0;
      track->FPostgap = 0;
      project->AddTrack(std::move(track));
    }
    // Saved once the last part is a track, so the file lists every track.
    project->Save();
  } catch (...) {
    for (const auto& name : written) ::unlink(name.c_str());
    ::unlink(projectFile.c_str());
    throw;
  }
  return project;
}

}  // namespace orv::wavetools
