// Track creators over files for the job tests (the project's own creators come later), a scripted
// answerer for the job's questions, and waiting for a job's end.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/CreateTrackList.h"
#include "engine/StatusDisplay.h"
#include "project/jobs/WritingThread.h"

class TWizardTrackList;
class TTreePersistentData;

namespace orv::jobstest {

// Reads an image (raw sectors of the node's sector mode) or a wave file (after its 44-byte head).
class TFileTrack : public TCreateCDTrack {
 public:
  TFileTrack(TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node);
  ~TFileTrack() override;

  void Prepare(bool onTheFly) override;
  void Open(bool, std::int32_t) override {}
  void Reset() override { FPosition = 0; }
  void BeginPart(std::int32_t part) override;
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                           std::uint8_t* infoArea, std::int32_t infoStep) override;
  void EndPart() override {}

  // Knobs of every file track: reading pass n (1-based, counted on the first track's data part)
  // fails or cancels; Passes counts the passes.
  static std::atomic<int> FailPass, CancelPass, Passes;

 private:
  TWizardTrackList* FList;
  TStatusDisplay* FDisplay;
  TTreePersistentData* FNode;
  bool FFirst = false;
  int FFile = -1;
  std::int64_t FDataStart = 0;
  std::int32_t FPosition = 0;
};

// Registers TFileTrack for image and audio tracks (and removes it).
void RegisterFileTracks();
void UnregisterFileTracks();

// Answers the job's message boxes on the main thread: by question code (from the engine's
// question texts), else with the box's default button; records what was asked.
struct TAnswers {
  std::map<std::int32_t, int> ByCode;
  std::vector<std::int32_t> Asked;      // question codes, 0 for other boxes
  std::vector<QString> Texts;
  std::vector<bool> FromWorker;
  void Install();
  static std::int32_t CodeOfText(const QString& text);
  int Count(std::int32_t code) const;
};

// Waits (processing events) until the job ended; false after the bound.
bool WaitForJob(TWritingThread* job, TWritingThread::TOutcome& outcome, int timeoutMs = 60000);

}  // namespace orv::jobstest
