// TWizardTrackList: the engine's track list of one disc project. It creates one track creator per
// project track, reads the destination disc for the address where writing starts, checks a
// multisession continuation and builds the CD-Text of pure audio projects.
//
// Track creators plug in by kind: RegisterTrackCreator(ttData, ...) and so on. A project track of a
// known kind for which no creator is registered is refused with an error (a disc silently missing
// a track would be worse than no disc); tracks of other kinds get no creator.
//
// Threads: created on the main thread; Prepare, CheckSpace and the creators' preparation run on
// the writing job thread; the creators' reading runs on the engine's data-reader thread. The list
// only reads the project; project track nodes are borrowed, never freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/StatusDisplay.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TTreeVCD;
class TTreePersistentData;
class TTreeDataTrack;
struct TMSImport;
class TWizardTrackList;

// Makes the engine's track source of one project track. Raises when the source cannot be used.
using TTrackCreatorFactory = std::function<std::unique_ptr<TCreateCDTrack>(
    TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node)>;

// What the writing job's import of the disc's last session did.
struct TSessionTakeOver {
  bool Done = false;       // the earlier files are in the project
  bool Declined = false;   // the user said No to taking them over
  std::string Why;         // why not, for the user
};

// The services of the session import the multisession check calls.
struct TMultisessionServices {
  // Whether an imported session entry is the given track of the disc in the recorder.
  std::function<bool(const TMSImport& import, ICDRomDevice* device, const orv::hw::TTrackInfo& track)>
      MatchesTrack;
  // Imports the session of the track anew into the data track (recorder, track, the job's
  // display; automatic).
  std::function<TSessionTakeOver(TTreeDataTrack* track, ICDRomDevice* device, const orv::hw::TTrackInfo& info,
                            TStatusDisplay* display)>
      ImportSession;
};

// The size of the CD-Text pack block.
constexpr std::size_t kWizardCDTextBlockSize = 36864;

class TWizardTrackList : public TCreateTrackList {
 public:
  // Sets the fields and normalises the project's catalog number.
  TWizardTrackList(TTreeVCD* project, TStatusDisplay* statusDisplay);
  // Closes the sources of every project track, frees the creators from the last to the first,
  // deletes the registered temporary files and frees the CD-Text block.
  ~TWizardTrackList() override;

  TStatusDisplay* FStatusDisplay;
  char FCatalogNumber[13] = {};
  TTreeVCD* FProject;
  std::int32_t FNextAddress = 0;   // where the first new track's data goes (OrvHw.h)
  bool FNoGaps = false;            // the destination is a DVD: no pre-gaps, no post-gaps
  std::int32_t FWriteMethod = -1;  // the job's write method (wmTAO: the recorder places tracks)
  std::int32_t FDiscCapacity = 0;
  std::int32_t FDiscKind = 0;
  ComPtr<ICDRDevice> FDevice;

  void Prepare() override;
  void CheckSpace() override;
  void Finish() override {}
  void Truncate() override {}
  // Tracks first..last (indexes; last 0 = the list's last); 0 for an empty list and for last
  // below first.
  std::int32_t GetLength(bool withGaps, int first, int last) override;

  // The CD-Text block built by Prepare (null when the project has none).
  const std::uint8_t* CDTextBlock() const { return FCDText.get(); }

  // Registers the creator of a track kind (ttData, ttAudio, ttImage, ttCustom); an empty factory
  // removes it.
  static void RegisterTrackCreator(std::uint8_t trackType, TTrackCreatorFactory factory);
  static bool HasTrackCreator(std::uint8_t trackType);
  static TMultisessionServices& MultisessionServices();

  // Called by LogDiscContents; set by the write action.
  std::function<void(TTreeVCD*, TWizardTrackList*)> OnCheckSpace;

 private:
  void MultisessionCheck(const TDiscInfo& info);
  // A question of the job (the message-box flags and results of the dialog service).
  int AskUser(const QString& text, const QString& caption, unsigned flags);
  void BuildCDText();
  // Tells the pre-gaps that a write track at once makes longer than the project sets them.
  void TellPregapsWrittenLonger();
  std::unique_ptr<std::uint8_t[]> FCDText;
};

namespace orv::jobs {
// The catalog number of a UPC text: '-' deleted, other characters outside '0'-'9' made '0';
// empty unless exactly 13 characters remain.
std::string NormaliseCatalogNumber(const std::string& upc);
// The question of a multisession continuation on another disc.
extern const char* const kMultisessionWarningText;
}  // namespace orv::jobs
