/*
 * Lets a write job run in a test with plain files as its sources and scripted answers to its
 * message boxes. The registered creator makes a TFileTrack for a node; Prepare takes the layout
 * from the node and opens the file, BeginPart rewinds, and ReadSectors copies sectors out. The
 * pass counters are static and nothing here sets them back, so a test that uses them has to do it.
 * TAnswers has to be installed before the job asks its first question.
 */
#include "project/jobs/tests/JobTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/SectorModes.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/ImageTrack.h"
#include "project/jobs/WizardTrackList.h"
#include "tests/support/TestSupport.h"

namespace orv::jobstest {

std::atomic<int> TFileTrack::FailPass{0};
std::atomic<int> TFileTrack::CancelPass{0};
std::atomic<int> TFileTrack::Passes{0};

TFileTrack::TFileTrack(TWizardTrackList* list, TStatusDisplay* display, TTreePersistentData* node)
    : FList(list), FDisplay(display), FNode(node) {
  // This holds only if the creator runs before its track is added to the list.
  FFirst = list->Count() == 0;
}

TFileTrack::~TFileTrack() {
  if (FFile >= 0) ::close(FFile);
}

void TFileTrack::Prepare(bool) {
  TTrackInfo info;
  FNode->GetTrackInfo(info);
  const bool audio = FNode->FTrackType == 5;
  std::string fileName;
  std::int64_t dataStart = 0;
  // An image node is also an audio node, so the image cast has to come first; the other way round
  // the data start would be lost.
  if (auto* image = dynamic_cast<TTreeImageTrack*>(FNode)) {
    fileName = image->FFileName;
    dataStart = image->FDataStart;
  } else if (auto* a = dynamic_cast<TTreeAudioTrack*>(FNode)) {
    fileName = a->FFileName;
  }
  SectorMode = audio ? 17 : static_cast<std::int32_t>(info.SectorMode);
  SectorSize = orv::engine::SectorModeSize(SectorMode);
  Length = static_cast<std::int32_t>(FNode->GetTotalSectors());
  // Data tracks and the first track get 150 sectors whatever the node says; only a later audio
  // track uses the node's own pregap.
  Pregap = (FFirst || !audio) ? 150 : FNode->FPregap;
  Postgap = 0;
  Control = audio ? 0 : 4;
  DataKind = audio ? 1 : 2;
  Reopenable = true;
  FDataStart = audio ? 44 : dataStart;
  // A second Prepare keeps the descriptor that is already open.
  if (FFile < 0) FFile = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (FFile < 0) throw Exception("cannot open " + fileName);
}

void TFileTrack::BeginPart(std::int32_t part) {
  FPosition = 0;
  // Counting only the first track's data part gives one count per pass over the disc, however many
  // tracks it has.
  if (part == tpData && FFirst) ++Passes;
}

std::int32_t TFileTrack::ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize,
                                     std::uint8_t*, std::int32_t) {
  if (FailPass != 0 && Passes == FailPass) throw ECDReadError("The source could not be read (test).");
  if (CancelPass != 0 && Passes == CancelPass) FDisplay->Cancelled = true;
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(sectorSize);
  // The file may end inside the block. The zeros set here remain after a short read, and the full
  // count is still returned.
  std::memset(buffer, 0, bytes);
  const ssize_t got = ::pread(FFile, buffer, bytes, FDataStart + std::int64_t(FPosition) * sectorSize);
  if (got < 0) throw ECDReadError("read failed");
  FPosition += count;
  return count;
}

void RegisterFileTracks() {
  auto make = [](TWizardTrackList* l, TStatusDisplay* d, TTreePersistentData* n) {
    return std::unique_ptr<TCreateCDTrack>(new TFileTrack(l, d, n));
  };
  TWizardTrackList::RegisterTrackCreator(5, make);
  TWizardTrackList::RegisterTrackCreator(6, make);
}

void UnregisterFileTracks() {
  TWizardTrackList::RegisterTrackCreator(5, nullptr);
  TWizardTrackList::RegisterTrackCreator(6, nullptr);
}

std::int32_t TAnswers::CodeOfText(const QString& text) {
  // Exact texts are tried over the whole range first, so that the opening words of a formatted
  // text cannot claim a box that matches another code exactly.
  for (std::int32_t code = 1000; code <= 1020; ++code) {
    QString t, c;
    if (GetQueryText(code, &t, &c) != 0 && t == text) return code;
  }
  for (std::int32_t code = 1000; code <= 1020; ++code) {
    QString t, c;
    if (GetQueryText(code, &t, &c) == 0) continue;
    // Formatted texts: compare the part before the first argument.
    const int cut = t.indexOf(QLatin1Char('%'));
    const QString head = cut < 0 ? t : t.left(cut);
    // A text that starts with its argument has an empty head, which would match every box.
    if (!head.isEmpty() && text.startsWith(head)) return code;
  }
  return 0;
}

int TAnswers::Count(std::int32_t code) const {
  int n = 0;
  for (auto c : Asked) n += c == code;
  return n;
}

void TAnswers::Install() {
  auto& service = orv::dialogs::TDialogService::Instance();
  service.SetScripted(true);
  service.ClearRequests();
  // The handler keeps a pointer to this object, which therefore has to live as long as the handler
  // can be called.
  service.SetMessageHandler([this](const orv::dialogs::TDialogRequest& r) {
    const std::int32_t code = CodeOfText(r.Text);
    Asked.push_back(code);
    Texts.push_back(r.Text);
    FromWorker.push_back(r.FromWorker);
    auto it = ByCode.find(code);
    return it != ByCode.end() ? it->second : orv::dialogs::DefaultResultOf(r.Flags);
  });
}

bool WaitForJob(TWritingThread* job, TWritingThread::TOutcome& outcome, int timeoutMs) {
  bool ended = false;
  job->OnJobEnd = [&](const TWritingThread::TOutcome& o) {
    outcome = o;
    ended = true;
  };
  return orv::test::RunEventsUntil([&] { return ended; }, std::chrono::milliseconds(timeoutMs));
}

}  // namespace orv::jobstest
