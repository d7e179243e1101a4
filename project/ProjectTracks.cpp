// The project's operations that make tracks of particular kinds: its data track, files and
// playlists added to it. Kept apart from the project document itself, which knows the track kinds
// only through their registration.
#include <sys/stat.h>

#include <cctype>
#include <sstream>

#include "platform/fileio/InputFile.h"
#include "platform/fileio/Paths.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"

// Ties each type byte to a factory. A factory only constructs: the caller owns the new track,
// which is not yet a child of the project. ttFolder has no entry, as folders are not tracks.
void RegisterTrackKinds(const std::function<void(std::uint8_t, TTreeVCD::TTrackFactory)>& add) {
  add(ttData, [](TTreeVCD* project, int number, bool isNew) -> std::unique_ptr<TTreePersistentData> {
    return std::make_unique<TTreeDataTrack>(project, number, isNew);
  });
  add(ttAudio, [](TTreeVCD* project, int number, bool isNew) -> std::unique_ptr<TTreePersistentData> {
    return std::make_unique<TTreeAudioTrack>(project, number, isNew);
  });
  add(ttImage, [](TTreeVCD* project, int number, bool isNew) -> std::unique_ptr<TTreePersistentData> {
    return std::make_unique<TTreeImageTrack>(project, number, isNew);
  });
  add(ttCustom, [](TTreeVCD* project, int number, bool isNew) -> std::unique_ptr<TTreePersistentData> {
    return std::make_unique<TTreeCustomTrack>(project, number, isNew);
  });
}

TTreeDataTrack* TTreeVCD::GetDataTrack() const {
  // The first child with the type byte ttData decides. If that object is not a TTreeDataTrack the
  // result is null, and later children are not looked at.
  for (std::size_t i = 0; i < ChildCount(); ++i)
    if (GetTrack(i)->FTrackType == ttData) return dynamic_cast<TTreeDataTrack*>(Child(i));
  return nullptr;
}

TTreeDataTrack* TTreeVCD::AddDataTrack() {
  CheckNotWriting();
  if (ChildCount() >= orv::project::kMaxTracks)
    throw EVCDWriteError("A disc project holds at most " + std::to_string(orv::project::kMaxTracks) + " tracks.");
  // The data track goes to index 0 with number 1, and RenumberTracks then brings the tracks behind
  // it into line. An existing data track is not looked for here; AddToDataTrack does that before
  // it calls.
  auto track = std::make_unique<TTreeDataTrack>(this, 1, true);
  auto* raw = static_cast<TTreeDataTrack*>(InsertChild(std::move(track), 0));
  RenumberTracks();
  TrackSizesChanged();
  return raw;
}

void TTreeVCD::AddToDataTrack(const std::string& path) {
  CheckNotWriting();
  TTreeDataTrack* track = GetDataTrack();
  if (!track) {
    // An empty project gets its data track without a question. Answering No adds nothing.
    if (ChildCount() > 0 &&
        !Questions().AskYesNo("The virtual disc does not contain a data track.\nDo you wish to add a new data track?",
                              "Confirmation"))
      return;
    track = AddDataTrack();
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is added as a folder. A path that stat
  // cannot find is passed to AddFile as well.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // A folder named with a separator at its end stands for its contents: they go straight into
    // the data track's root (the folder's own name is empty), not into a folder of that name.
    if (path.size() > 1 && path.back() == '/')
      track->AddDirectoryContents(path);
    else
      track->AddFolder(path, false);
  } else {
    track->AddFile(path);
  }
}


// Sends a file to one of two places: an audio file becomes a track of its own, unless a data track
// exists and the user prefers that; other files go to AddToDataTrack.
void TTreeVCD::AddFile(const std::string& fileName) {
  CheckNotWriting();
  const std::string folder = orv::fileio::FolderOf(fileName);
  Questions().ShowAddingFolder("Adding Files from Folder \"" + folder + "\"...");
  if (IsAudioFileName(fileName)) {
    bool asAudio = true;
    if (GetDataTrack())
      asAudio = Questions().AskYesNo("Use the file \"" + fileName +
                                         "\" as audio track?\nClick \"No\" to add the file to the data track.",
                                     "Confirmation");
    if (asAudio) {
      try {
        auto track = std::make_unique<TTreeAudioTrack>(this, static_cast<int>(ChildCount()) + 1, true);
        // The source is set before the track joins the project, so a file that fails here is freed
        // with its track and leaves no entry behind.
        track->SetSourceFile(fileName);
        AddTrack(std::move(track));
      } catch (const std::exception& e) {
        Questions().ShowError(e.what(), "Error");
      }
      // Also reached after a failure: a file meant as audio does not end up in the data track
      // instead.
      return;
    }
  }
  AddToDataTrack(fileName);
}

// Adds one audio track per usable line, in the order of the playlist. The file is read whole
// before the first track is made, so a read error leaves the project as it was.
void TTreeVCD::ImportPlaylist(const std::string& fileName) {
  CheckNotWriting();
  // Largest playlist read.
  constexpr std::size_t kMaxPlaylistSize = 16u << 20;
  std::istringstream in;
  try {
    in.str(orv::fileio::ReadWholeRegularFile(fileName, kMaxPlaylistSize));
  } catch (const orv::fileio::FileError& e) {
    throw EVCDReadError("Cannot open file \"" + fileName + "\". " + e.what());
  }
  const std::string folder = orv::fileio::FolderOf(fileName);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Skips blank lines and those starting with #, which M3U playlists use for comments and extra
    // data.
    if (line.empty() || line[0] == '#') continue;
    // Relative entries count from the playlist's own folder: songs/a.wav in a playlist under
    // /music means /music/songs/a.wav.
    const std::string path = line[0] == '/' ? line : orv::fileio::JoinPath(folder, line);
    // The try block sits inside the loop, so one bad entry does not stop the rest.
    try {
      // The number is worked out anew for each line, so a failed entry leaves no gap: with 2
      // tracks present and the second of three entries failing, the others are made with 3 and 4.
      auto track = std::make_unique<TTreeAudioTrack>(this, static_cast<int>(ChildCount()) + 1, true);
      track->SetSourceFile(path);
      AddTrack(std::move(track));
    } catch (const std::exception& e) {
      // A line whose track cannot be made is left out, and said so.
      Questions().Report("\"" + path + "\" of the playlist is left out: " + e.what());
    }
  }
}

