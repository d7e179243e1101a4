// The disc project document: its tracks in disc order, the disc's texts, medium and options,
// the gap rules, and its project file (".vcd").
//
// Saving never endangers the file: the project part and the kept label tail are written to a
// temporary file beside the project, which then replaces it. Reading treats the file as outside
// input: every count and length is bounded, a track that cannot be read is reported and kept (as
// an unavailable track, or as the unread rest of the file), and a file of a newer version than
// this program knows is refused rather than rewritten as an older one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project/ModelNode.h"
#include "project/PersistentData.h"
#include "project/ProjectQuestions.h"
#include "project/ProjectStream.h"

class TTreeDataTrack;
class TWritingThread;

// The newest project file version this program reads and the one it writes.
constexpr std::uint16_t kVCDFileVersion = 34;
constexpr std::uint16_t kVCDHeaderLength = 50;
constexpr std::uint32_t kDefaultSizeCapacity = 333000;

// The progress a data track's reader reports while it reads large folder trees.
class IReadProgress {
 public:
  virtual ~IReadProgress() = default;
  virtual void Start(std::int32_t maximum, const std::string& text) = 0;
  virtual void Step(std::int32_t by) = 0;
  virtual void Stop() = 0;
};

// What a program shows for every project that brings no handler of its own: the window of
// several load errors, and the reading progress of large folder trees (made per reading).
struct TProjectServices {
  std::function<void(TTreeVCD* project, const std::vector<std::string>& errors)> ShowLoadErrors;
  std::function<std::unique_ptr<IReadProgress>(TTreeVCD* project)> CreateReadProgress;
};
TProjectServices& ProjectServices();

class TTreeVCD : public orv::project::TModelNode {
 public:
  // Caption: the file name without folder and extension (IsNew: "New disc project"). A project
  // that is not new reads the header of its file when the file exists.
  TTreeVCD(const std::string& fileName, bool isNew);
  ~TTreeVCD() override;

  std::uint8_t FCreationState = 0;
  bool FShowReadProgress = false;
  // Header block.
  std::uint16_t FHeaderLength = kVCDHeaderLength;
  std::uint8_t FDataTracks = 255, FAudioTracks = 255, FImageTracks = 255, FOtherTracks = 255;
  std::uint16_t FWriteCount = 0;
  double FLastWritten = 0;
  std::uint32_t FCapacity = 0;
  std::uint8_t FDiscType = 0;
  std::uint8_t FMediumKind = 0;
  std::uint8_t FMediumSize = 2;
  char FRecorderId[24] = {};
  std::uint8_t FRecorderAddress[3] = {};
  // End of the header block.
  bool FLoading = false;
  std::string FTitle, FArtist;
  std::string FUPC = "0000000000000";
  std::string FCDTextTitle, FCDTextPerformer, FCDTextSongwriter, FCDTextComposer, FCDTextArranger,
      FCDTextMessage;
  std::int32_t FLabelOffset = 0;
  TTreePersistentData* FFirstDataTrack = nullptr;
  std::uint8_t FContentFlags = 0;
  bool FCDExtra = false;
  std::int32_t FFileVersion = 0;
  std::uint8_t FAddFlags = 0;
  std::string FFileName;
  std::vector<TTreePersistentData*> FTrackList;
  bool FDeleteMissingFiles = false;
  std::uint32_t FSizeCapacity = kDefaultSizeCapacity;
  std::int64_t FTotalSectors = 0;
  std::uint8_t FJobQuestions = 0x3F;
  bool FCutAllNames = false;
  std::string FLogFilename;

  // The project cannot be saved without losing something (a newer file version, or an unread
  // rest of a file of an older version); FReadOnlyReason says why.
  bool FReadOnly = false;
  std::string FReadOnlyReason;
  // The tracks from the first one that could not be read to the end of the project part, kept
  // as read (only for files of the current version) and written back after the loaded tracks.
  std::vector<std::uint8_t> FUnreadTracks;
  std::uint32_t FUnreadTrackCount = 0;
  // The per-track errors of the last load ("While reading Track %d\nthe error "%s" occured.").
  std::vector<std::string> FLoadErrors;

  // A writing job (or an image save) works on the project: while the mark is set, every editing
  // entry point of the model (tracks, folders, file entries, texts and options, loading) raises
  // Exception with ProjectWritingText and leaves the project as it is. The job sets it before it
  // starts and clears it at its very end; TryBeginWriting is false when another job holds it.
  bool TryBeginWriting() {
    bool expected = false;
    return FWriting.compare_exchange_strong(expected, true);
  }
  void EndWriting() { FWriting = false; }
  bool IsWriting() const { return FWriting.load(); }
  // The writing job while it runs (null for an image save, which holds only the mark).
  std::atomic<TWritingThread*> FWritingThread{nullptr};
  // Raises Exception "The project "%s" is being written; it cannot be changed while the writing
  // runs." while the mark is set.
  void CheckNotWriting() const;
  // After a successful writing job: the write count goes up by one, the last-written time
  // becomes now, and the project is saved when it has a file (a failure is logged, not raised).
  void MarkWritten();

  // Questions and reports go here; the explorer installs its dialogs, tests their answers.
  orv::project::IProjectQuestions& Questions() { return *FQuestions; }
  void SetQuestions(orv::project::IProjectQuestions* questions);
  // Shows the load errors: one error as an error box, several in the error log window. The
  // default sends them to the questions' ShowError.
  std::function<void(const std::vector<std::string>& errors)> OnLoadErrors;
  IReadProgress* ReadProgress = nullptr;

  // Tracks.
  TTreePersistentData* GetTrack(std::size_t index) const;
  std::size_t GetTrackCount() const { return ChildCount(); }
  TTreeDataTrack* GetDataTrack() const;
  // Appends a track (Number: its future track number).
  TTreePersistentData* AddTrack(std::unique_ptr<TTreePersistentData> track);
  // A new data track: first among the tracks (as the data track's constructor places it).
  TTreeDataTrack* AddDataTrack();
  // Takes a track out of the project and frees it; the others are renumbered.
  void DeleteTrack(TTreePersistentData* track);
  void RenumberTracks();
  void NormaliseGaps();
  void SetGaps(std::int32_t pregap, std::int32_t postgap);
  void BuildTrackList();
  void FreeTrackList() { FTrackList.clear(); }
  std::int64_t GetFileSize() const;
  // Whether Name is this project's file: the same file however it is spelled (relative, through
  // a link); names of files that do not exist compare as absolute plain paths, case and all.
  bool SameFileName(const std::string& name) const;
  std::string GetRecorderId() const { return std::string(FRecorderId, strnlen(FRecorderId, 24)); }

  // Opening, closing, saving.
  bool IsLoaded() const { return Flags & nfLoaded; }
  // A project made here (not read from a file) holds all its tracks: it may be saved.
  void MarkLoaded() { Flags |= nfLoaded | nfBold; }
  // Reads the tracks; errors go to OnLoadErrors / the questions. Returns false when the file
  // could not be read at all (the message is in FReadOnlyReason or the questions, and in
  // FLoadFailure).
  bool LoadChildren();
  // Why the last LoadChildren could not read the file ("" when it could).
  std::string FLoadFailure;
  void UnloadChildren();
  // Writes the project file, keeping the label tail; raises on failure (the old file stays).
  void Save();
  // Writes the project part and then LabelTail (the label editor's new document).
  void SaveWithLabel(const std::vector<std::uint8_t>& labelTail);
  // The label tail of the file as it is on disk (empty when there is none).
  std::vector<std::uint8_t> ReadLabelTail() const;
  bool HasHeader();

  // The project file.
  void SaveToStream(orv::project::TProjectWriter& stream);
  void LoadFromStream(orv::project::TProjectReader& stream);
  bool ReadHeader(orv::project::TProjectReader& stream);
  void LoadTracks();

  void BeginReadProgress(std::int32_t files, std::int32_t folders);
  void StepReadProgress(std::int32_t a, std::int32_t b);
  void EndReadProgress();

  // Adding files.
  void BeginAddFiles(std::int32_t mode);
  void EndAddFiles();
  // A folder or file of the disk into the data track (made first when there is none; in a
  // project with tracks only after the question).
  void AddToDataTrack(const std::string& path);
  // A ".wav" or ".mp3" file becomes an audio track (when the project has a data track, the
  // user decides); any other file or folder goes to the data track.
  void AddFile(const std::string& fileName);
  // Appends an audio track for every line of a playlist; "#" lines and empty lines are skipped,
  // relative lines are taken from the playlist's folder, lines whose track fails are skipped.
  void ImportPlaylist(const std::string& fileName);
  // Renames the project file (same folder and extension). False, with NewName back to OldName,
  // when a file of that name exists or the rename fails.
  bool Rename(std::string& newName, const std::string& oldName);

  // How each track kind is made (from the project file: IsNew false). The kinds of the project
  // file are registered once, on the first use of the table (RegisterTrackKinds); a program may
  // register a further kind, or replace one, after them.
  using TTrackFactory = std::function<std::unique_ptr<TTreePersistentData>(TTreeVCD* project, int number, bool isNew)>;
  static void RegisterTrackKind(std::uint8_t kind, TTrackFactory factory);
  static std::unique_ptr<TTreePersistentData> CreateTrackOfKind(std::uint8_t kind, TTreeVCD* project, int number,
                                                                bool isNew = false);

 private:
  static std::vector<std::uint8_t> ReadFileBytes(const std::string& fileName);
  void WriteProjectFile(const std::vector<std::uint8_t>* newLabelTail);
  void ReportLoadErrors();

  orv::project::TFixedAnswers FDefaultQuestions;
  orv::project::IProjectQuestions* FQuestions = &FDefaultQuestions;
  bool FProgressShown = false;
  std::unique_ptr<IReadProgress> FProgramProgress;  // from ProjectServices() while a reading runs
  std::atomic<bool> FWriting{false};
};

// The track kinds of the project file (data, audio, image, custom), each given to `add` with the
// factory of its node class. The project's table of kinds makes this one call on its first use.
void RegisterTrackKinds(const std::function<void(std::uint8_t kind, TTreeVCD::TTrackFactory factory)>& add);

// Texts of the project file.
extern const char* const kNotValidProjectText;   // "%s is not a valid Dazerir IR-ODE"
extern const char* const kInvalidDataTypeText;   // "Ungültiger Datentyp"
extern const char* const kReadingTrackErrorText; // "While reading Track %d\nthe error "%s" occured."
// "The project "%s" is being written; it cannot be changed while the writing runs."
std::string ProjectWritingText(const std::string& caption);
// CheckNotWriting of the project a node belongs to (nothing for a node without a project).
void CheckProjectNotWriting(const TTreeVCD* project);

// The writing job's own change of its project, on the job's thread (the session import of its
// multisession check, before any track is laid out): the writing mark lets it pass there.
class TJobEditScope {
 public:
  TJobEditScope();
  ~TJobEditScope();
  TJobEditScope(const TJobEditScope&) = delete;
  TJobEditScope& operator=(const TJobEditScope&) = delete;
  static bool Active();
};
std::string NewerVersionText(const std::string& fileName, int version);
