// The audio arranger's document: wave files placed on the rows of a common time line, track
// markers, markers A and B, the mix, and the merge of the mix between A and B into a new disc
// project with one gapless audio track per part.
//
// Positions are samples of CD audio (44,100 Hz stereo, 588 to a disc sector). The samples stay
// in their files; the mix reads only the stretch it renders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/WaveBuffer.h"
#include "platform/fileio/InputFile.h"

class TTreeVCD;

namespace orv::wavetools {

constexpr std::int64_t kSamplesPerSector = 588;
// Track markers closer than this before B make no part of their own.
constexpr std::int64_t kMarkerEndMargin = 1200;

struct TArrangerSample {
  std::string FileName;
  int Track = 0;           // row of the arranger, from 0
  std::int64_t Start = 0;  // position on the time line
  orv::audio::TWaveFileInfo Info;
  bool Selected = false;
  std::int64_t End() const { return Start + Info.Samples; }
  std::string Name() const;  // the file name without its folder
};

struct TTrackMarker {
  int Id = 0;
  std::int64_t Position = 0;
  std::string Name = "Track";
};

class TArrangement;

// The sample files of a mix rendered block by block (a merge, a playback): each is opened once
// and read from there until this goes, whatever happens to its name meanwhile. EAudioError
// naming the file when one cannot be opened.
class TMixFiles {
 public:
  // Opens every sample file of the arrangement at once.
  explicit TMixFiles(const TArrangement& arrangement);
  // The open file of that name; a file not open yet (a sample added since) is opened now.
  const orv::fileio::InputFile& Get(const std::string& fileName);

 private:
  std::map<std::string, std::unique_ptr<orv::fileio::InputFile>> FFiles;
};

class TArrangement {
 public:
  static constexpr int kTracks = 4;

  std::int64_t MarkerA = 0;
  std::int64_t MarkerB = 2646000;
  // Length of the time line.
  std::int64_t Range = 0;

  const std::vector<TArrangerSample>& Samples() const { return FSamples; }
  std::vector<TArrangerSample>& Samples() { return FSamples; }
  const std::vector<TTrackMarker>& Markers() const { return FMarkers; }

  // Places a wave file of CD audio; EAudioError naming the file when it cannot be read or is of
  // another format. The time line grows to hold it.
  TArrangerSample& AddSample(const std::string& fileName, int track, std::int64_t start);
  // Removes the selected samples; returns how many.
  int RemoveSelected();
  int SelectedCount() const;

  // A "Track" marker at Position with a new positive id unique in the list; a marker already at
  // that position is replaced. Returns the id.
  int AddMarker(std::int64_t position);
  bool DeleteMarker(int id);
  // The marker at Position, or -1.
  int MarkerAt(std::int64_t position) const;

  // The arrangement of a project: every audio track's wave file, alternately on rows 0 and 1, at
  // the track's start (its pregap counted), and a track marker at the end of every track but the
  // last; A at 0, B at the end. Tracks without a wave file are listed in Skipped.
  void LoadFromProject(const TTreeVCD& project, std::vector<std::string>* skipped = nullptr);

  // The part boundaries of a merge: A, the track markers above A and below B - 1200, and B;
  // sorted, each rounded down to a whole disc sector, repeated ones dropped.
  std::vector<std::int64_t> MergeBoundaries() const;

  // The mix of every sample over [From, From + Count), read from the open Files.
  orv::audio::TWaveBuffer Mix(std::int64_t from, std::int64_t count, TMixFiles& files) const;

 private:
  std::vector<TArrangerSample> FSamples;
  std::vector<TTrackMarker> FMarkers;
  unsigned FIdSeed = 0x2545F491u;
};

// "<folder>/<project base> (Mixed).vcd", or " (Mixed) (n).vcd" for the first n from 1 that is free;
// created empty and exclusively (CreateUniqueFile), for the caller to write or remove.
std::string MergeProjectFileName(const std::string& sourceProjectFile, const std::string& folder);
// "<folder>/Merge Track <n>.wav", or "Merge Track <n>(<k>).wav" for the first free k from 1;
// created the same way.
std::string MergeTrackFileName(const std::string& folder, int part);

// Progress of a merge: the part (from 1), the parts, and the percentage of that part; Cancel
// ends the merge (EAbort).
using TMergeProgress = std::function<void(int part, int parts, int percent, bool& cancel)>;

// Renders the mix between the boundaries into one wave file per part in SamplesFolder, makes the
// project file in ProjectFolder with one audio track per part (pregap and postgap 0) and saves
// it once its last track exists. Raises EAudioError when there is nothing between A and B, or
// when the samples folder has no room (the text of NoRoomText). On a failure or a cancel, the
// files written so far are removed and no project is left. Returns the project (loaded).
std::unique_ptr<TTreeVCD> MergeArrangement(const TArrangement& arrangement, const std::string& sourceProjectFile,
                                           const std::string& projectFolder, const std::string& samplesFolder,
                                           const TMergeProgress& progress = {});

}  // namespace orv::wavetools
