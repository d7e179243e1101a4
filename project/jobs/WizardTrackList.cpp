#include "project/jobs/WizardTrackList.h"

#include <QString>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/ui/BoxService.h"
#include "base/registry/TempFiles.h"
#include "base/textcodec/TextCodec.h"
#include "base/tools/Tools.h"
#include "device/CDText.h"
#include "engine/WritingError.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/VCD.h"

namespace {

// Node kinds of the project (the track type byte of the project file).
constexpr std::uint8_t kData = 1, kAudio = 5, kImage = 6, kCustom = 7;

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::map<std::uint8_t, TTrackCreatorFactory>& Registry() {
  static std::map<std::uint8_t, TTrackCreatorFactory> r;
  return r;
}

TTrackCreatorFactory FindFactory(std::uint8_t type) {
  std::lock_guard<std::mutex> l(RegistryLock());
  auto it = Registry().find(type);
  return it == Registry().end() ? TTrackCreatorFactory() : it->second;
}

// CD-Text of the project file (UTF-8, or Windows-1252 from files made on Windows).
QString FileText(const std::string& s) { return orv::text::TextFromFile(s); }

}  // namespace

namespace orv::jobs {

const char* const kMultisessionWarningText =
    "The inserted disc is not the disc that was used to\nimport data from a previous "
    "session.\n\nDo you want to write anyway?";

std::string NormaliseCatalogNumber(const std::string& upc) {
  std::string digits;
  for (char c : upc) {
    if (c == '-') continue;
    digits += (c >= '0' && c <= '9') ? c : '0';
  }
  // Thirteen zeros are the placeholder of a project without a catalog number.
  if (digits.size() != 13 || digits == std::string(13, '0')) return std::string();
  return digits;
}

}  // namespace orv::jobs

TWizardTrackList::TWizardTrackList(TTreeVCD* project, TStatusDisplay* statusDisplay)
    : FStatusDisplay(statusDisplay), FProject(project) {
  PassCount = 1;
  SessionCount = 1;
  const std::string catalog = orv::jobs::NormaliseCatalogNumber(project->FUPC);
  if (catalog.size() == 13) {
    std::copy(catalog.begin(), catalog.end(), FCatalogNumber);
    CatalogNumber = FCatalogNumber;
  }
}

TWizardTrackList::~TWizardTrackList() {
  for (std::size_t i = 0; i < FProject->GetTrackCount(); ++i) {
    try {
      FProject->GetTrack(i)->CloseSources();
    } catch (...) {
      // A source that fails to close must not keep the others open.
    }
  }
  for (int i = Count() - 1; i >= 0; --i) DeleteTrack(i);
  // The tracks deleted their own temporary files; what runs that ended abnormally left goes
  // now. Files of jobs still running (here or in another program) stay theirs.
  try {
    DeleteRegisteredTempFiles();
  } catch (...) {
  }
  CDTextPacks = nullptr;
  FCDText.reset();
}

void TWizardTrackList::RegisterTrackCreator(std::uint8_t trackType, TTrackCreatorFactory factory) {
  std::lock_guard<std::mutex> l(RegistryLock());
  if (factory)
    Registry()[trackType] = std::move(factory);
  else
    Registry().erase(trackType);
}

bool TWizardTrackList::HasTrackCreator(std::uint8_t trackType) {
  return static_cast<bool>(FindFactory(trackType));
}

TMultisessionServices& TWizardTrackList::MultisessionServices() {
  static TMultisessionServices services{
      [](const TMSImport& import, ICDRomDevice*, const orv::hw::TTrackInfo& track) {
        return ImportMatchesTrack(import, track);
      },
      nullptr};
  return services;
}

std::int32_t TWizardTrackList::GetLength(bool withGaps, int first, int last) {
  if (Count() == 0) return 0;
  if (last == 0) last = Count() - 1;
  if (last < first) return 0;
  return TCreateTrackList::GetLength(withGaps, first, last);
}

void TWizardTrackList::CheckSpace() {
  if (OnCheckSpace) OnCheckSpace(FProject, this);
}

void TWizardTrackList::Prepare() {
  // 1. Where writing starts on the destination disc.
  // +10 - 150 is where the host starts the next track: on a CD its data follows a 150-sector
  // pre-gap, a DVD has none.
  TDiscInfo info{};
  const std::uint8_t projectKind = FProject->FMediumKind;
  int tracksOnDisc = 0;
  if (FDevice && FDevice->GetDiskInfo(&info, 82) == HW_OK) {
    if ((info.Status & 3) == dsAppendable) tracksOnDisc = info.TrackCount;
    FNoGaps = IsDvdMediumType(info.MediumType);
    FNextAddress = info.NextWritable.Get() - (FNoGaps ? 150 : 0);
    FDiscCapacity = info.DiscSize;
    MultisessionCheck(info);
  } else {
    FNoGaps = projectKind == 1 || projectKind == 2;
    FNextAddress = 0;
  }

  // 2. The medium kind for the layout library.
  switch (projectKind) {
    case 0: FDiscKind = mtCDR; break;
    case 1: FDiscKind = mtDVDRAM; break;
    case 2: FDiscKind = mtDVDR; break;
    case 3: FDiscKind = mtDDCDR; break;
    default: FDiscKind = 0; break;
  }

  // 3. One creator per project track.
  bool allAudio = FProject->GetTrackCount() > 0;
  for (std::size_t i = 0; i < FProject->GetTrackCount(); ++i) {
    TTreePersistentData* node = FProject->GetTrack(i);
    const std::uint8_t type = node->FTrackType;
    if (type != kAudio) allAudio = false;
    if (type != kData && type != kAudio && type != kImage && type != kCustom) continue;
    TTrackCreatorFactory factory = FindFactory(type);
    if (!factory)
      throw EWritingError::WithMessage(
          QStringLiteral("Track %1 cannot be written: no track source is available for its kind.")
              .arg(i + 1));
    Add(factory(this, FStatusDisplay, node));
  }
  // Refused before a sector is written when the disc could not number the tracks.
  orv::engine::CheckTrackNumbers(*this, tracksOnDisc);
  TellPregapsWrittenLonger();

  // 4. CD-Text only for pure audio projects; texts given for another kind of disc are not lost
  // in silence.
  if (allAudio) {
    BuildCDText();
  } else if (FStatusDisplay) {
    bool texts = false;
    for (std::size_t i = 0; i < FProject->GetTrackCount() && !texts; ++i)
      if (auto* a = dynamic_cast<TTreeAudioTrack*>(FProject->GetTrack(i)); a && a->FTrackType == kAudio)
        for (const std::string* t : {&a->FCDTitle, &a->FCDPerformer, &a->FCDSongwriter, &a->FCDComposer,
                                     &a->FCDArranger, &a->FCDMessage})
          if (!QString::fromStdString(*t).trimmed().isEmpty()) texts = true;
    if (texts)
      FStatusDisplay->SetText(skWarning, sfLog,
                              QStringLiteral("CD-Text is not written: it is written on discs of audio tracks alone, "
                                             "and this project has tracks of other kinds."));
  }
}

namespace {

// CD-Text carries ISO 8859-1 alone: other characters (Cyrillic, Greek, Japanese, ...) are
// written as "?". The user is told which texts, so that a display full of question marks is no
// surprise.
void TellCharactersNotCarried(const TCDTextProperties& props, TStatusDisplay* status) {
  if (!status) return;
  static const struct {
    QStringList TCDTextProperties::*List;
    const char* Name;
  } kKinds[] = {{&TCDTextProperties::Titles, "title"},           {&TCDTextProperties::Performers, "performer"},
                {&TCDTextProperties::Songwriters, "songwriter"}, {&TCDTextProperties::Composers, "composer"},
                {&TCDTextProperties::Arrangers, "arranger"},     {&TCDTextProperties::Messages, "message"}};
  QStringList texts;
  for (int i = 0; i <= props.TrackCount; ++i)
    for (const auto& kind : kKinds) {
      const QStringList& list = props.*kind.List;
      if (i >= list.size()) continue;
      const QString& text = list[i];
      if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0xFF; })) continue;
      texts << QStringLiteral("the %1 of %2 (\"%3\")")
                   .arg(QString::fromLatin1(kind.Name),
                        i == 0 ? QStringLiteral("the disc") : QStringLiteral("track %1").arg(i), text);
    }
  if (texts.isEmpty()) return;
  status->SetText(skWarning, sfLog,
                  QStringLiteral("CD-Text holds Western European characters (ISO 8859-1) alone; the others are "
                                 "written as \"?\" in %1.")
                      .arg(texts.join(QStringLiteral(", "))));
}

}  // namespace

void TWizardTrackList::TellPregapsWrittenLonger() {
  // Track at once, the recorder writes at least 150 sectors (2 seconds) before each track of a
  // CD: a shorter pre-gap of an audio track after the first is written that long, and said. (The
  // first track's is 150 sectors on every CD.)
  if (FWriteMethod != wmTAO || FNoGaps || !FStatusDisplay) return;
  QStringList tracks;
  for (std::size_t i = 1; i < FProject->GetTrackCount(); ++i)
    if (auto* a = dynamic_cast<TTreeAudioTrack*>(FProject->GetTrack(i)); a && a->FPregap < 150)
      tracks << QStringLiteral("track %1 (%2 sectors)").arg(a->FTrackNumber).arg(a->FPregap);
  if (tracks.isEmpty()) return;
  FStatusDisplay->SetText(skWarning, sfLog,
                          QStringLiteral("Track at Once writes a pre-gap of at least 150 sectors (2 seconds) before each "
                                         "track: the shorter pre-gap of %1 is written as 150 sectors. Disc at Once "
                                         "writes it as set.")
                              .arg(tracks.join(QStringLiteral(", "))));
}

void TWizardTrackList::BuildCDText() {
  FCDText = std::make_unique<std::uint8_t[]>(kWizardCDTextBlockSize);
  std::fill_n(FCDText.get(), kWizardCDTextBlockSize, 0);
  const std::size_t tracks = FProject->GetTrackCount();
  TCDTextProperties props;
  props.SetTrackCount(static_cast<int>(tracks));
  auto set = [&props](int i, const std::string& title, const std::string& performer, const std::string& songwriter,
                       const std::string& composer, const std::string& arranger, const std::string& message) {
    props.SetTitle(i, FileText(title));
    props.SetPerformer(i, FileText(performer));
    props.SetSongwriter(i, FileText(songwriter));
    props.SetComposer(i, FileText(composer));
    props.SetArranger(i, FileText(arranger));
    props.SetMessage(i, FileText(message));
  };
  // The disc's title and performer are the project's title and artist.
  set(0, FProject->FTitle, FProject->FArtist, FProject->FCDTextSongwriter, FProject->FCDTextComposer,
      FProject->FCDTextArranger, FProject->FCDTextMessage);
  for (std::size_t i = 0; i < tracks; ++i)
    if (auto* a = dynamic_cast<TTreeAudioTrack*>(FProject->GetTrack(i)))
      // The CD-Text title the track's CD-Text page edits; the track's title when it has none.
      set(static_cast<int>(i + 1), a->FCDTitle.empty() ? a->FTitle : a->FCDTitle, a->FCDPerformer, a->FCDSongwriter, a->FCDComposer, a->FCDArranger,
          a->FCDMessage);
  // A disc holds 256 packs of CD-Text. Rather than cut a text in the middle, whole kinds of text
  // are left out, the least needed first, and the user is told which; when titles and performers
  // alone do not fit, nothing is written before the user shortens them.
  struct TDroppable {
    QStringList TCDTextProperties::*List;
    const char* Name;
  };
  static const TDroppable kDroppable[] = {{&TCDTextProperties::Messages, "messages"},
                                          {&TCDTextProperties::Arrangers, "arrangers"},
                                          {&TCDTextProperties::Composers, "composers"},
                                          {&TCDTextProperties::Songwriters, "songwriters"}};
  QStringList dropped;
  TCDTextBuildResult built = props.BuildPacks(FCDText.get(), kWizardCDTextBlockSize);
  for (const TDroppable& kind : kDroppable) {
    if (!built.Truncated) break;
    QStringList& list = props.*kind.List;
    if (std::all_of(list.begin(), list.end(), [](const QString& t) { return t.trimmed().isEmpty(); })) continue;
    for (QString& text : list) text.clear();
    dropped << QString::fromLatin1(kind.Name);
    built = props.BuildPacks(FCDText.get(), kWizardCDTextBlockSize);
  }
  if (built.Truncated)
    throw EWritingError::WithMessage(
        QStringLiteral("The CD-Text of this project does not fit on a disc (at most 256 packs of 12 characters): "
                       "its titles and performers alone need more. Shorten them; nothing was written."));
  if (!dropped.isEmpty() && FStatusDisplay)
    FStatusDisplay->SetText(skWarning, sfLog,
                            QStringLiteral("CD-Text: the %1 are not written: with them the texts would not fit on "
                                           "the disc (at most 256 packs of 12 characters).")
                                .arg(dropped.join(QStringLiteral(", "))));
  TellCharactersNotCarried(props, FStatusDisplay);
  CDTextPacks = FCDText.get();
}

int TWizardTrackList::AskUser(const QString& text, const QString& caption, unsigned flags) {
  // A display with a window before the user (the job's progress window) puts the box over that
  // window; a client's display answers without asking, so the question is a box of its own.
  if (FStatusDisplay && FStatusDisplay->Interactive()) return FStatusDisplay->MessageBox(text, caption, flags);
  return MessageBoxCentered(nullptr, text, caption, flags);
}

void TWizardTrackList::MultisessionCheck(const TDiscInfo& info) {
  TTreeDataTrack* dataTrack = FProject->GetDataTrack();
  if (!dataTrack) return;
  const std::vector<TMSImport>& imports = dataTrack->FImports;
  auto ask = [this] {
    const int answer = AskUser(QString::fromUtf8(orv::jobs::kMultisessionWarningText), QStringLiteral("Warning"),
                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES) RaiseUserBreak();
  };
  const int status = info.Status & 3;
  if (status == dsBlank) {
    if (!imports.empty()) ask();
    return;
  }
  if (status != dsAppendable && status != 3) return;
  const TMultisessionServices& services = MultisessionServices();
  std::size_t matched = 0;
  int lastDataTrack = 0;
  ComPtr<ICDRomDevice> reader = FDevice.As<ICDRomDevice>();
  for (int t = 1; t <= info.TrackCount; ++t) {
    orv::hw::TTrackInfo track{};
    if (FDevice->GetTrackInfo(t, &track, 0) != HW_OK) continue;
    for (const auto& entry : imports)
      if (services.MatchesTrack && services.MatchesTrack(entry, reader.Get(), track)) ++matched;
    if (track.TrackKind != tkAudio) lastDataTrack = t;
  }
  if (imports.size() > matched) ask();
  if (lastDataTrack != 0 && matched == 0 && services.ImportSession) {
    orv::hw::TTrackInfo track{};
    TSessionTakeOver result;
    result.Why = "the track of the earlier session cannot be read";
    if (FDevice->GetTrackInfo(lastDataTrack, &track, 0) == HW_OK)
      result = services.ImportSession(dataTrack, reader.Get(), track, FStatusDisplay);
    // A session that does not list the earlier files hides them from every reader that mounts
    // the last session: the user is told so before anything is written. What the user declined
    // is said; a failure is asked about, and nothing is written unless the user says Yes.
    if (!result.Done) {
      const QString text = QStringLiteral("The files of the earlier sessions on the disc are not taken over (%1): "
                                          "they will not be visible on the disc after this session.")
                               .arg(QString::fromStdString(result.Why));
      if (FStatusDisplay) FStatusDisplay->SetText(skWarning, sfLog, text);
      if (!result.Declined &&
          AskUser(text + QStringLiteral("\n\nDo you want to write anyway?"), QStringLiteral("Warning"),
                  MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        RaiseUserBreak();
    }
  }
}
