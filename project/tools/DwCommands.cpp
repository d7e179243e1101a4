/*
 * Carries out two dwtool commands on disc projects: one assembles a project from options and saves
 * it, the other loads one and prints it as text. CmdNew settles its options first, builds a
 * TTreeVCD in memory, adds the data tree and then the audio and image sources in the order given,
 * measures the sum against the medium and saves last. CmdDump loads the tracks and walks them
 * through DumpTrack and DumpFolder. Both give the project a TFixedAnswers, so its questions need
 * no user. Unusable option values are thrown as std::invalid_argument; usage errors return 2.
 * Commands() ties command names to functions.
 */
#include "project/tools/DwCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "base/settings/DWRSett.h"
#include "base/tools/CDAudioWave.h"
#include "base/textcodec/TextCodec.h"
#include "base/ui/VCDSizes.h"
#include "base/streams/Bigfiles.h"
#include "engine/SectorModes.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/ConsoleAnswers.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/DDPImport.h"
#include "project/VCD.h"
#include "project/datatrack/DataTrackLayout.h"
#include "project/jobs/WizardTrackList.h"

namespace orv::dwtool {

namespace {

// A date of exactly 0 prints as "0" and is not decoded. Milliseconds are decoded because
// DecodeDateTime fills them, but they are dropped from the text.
std::string DateText(double d) {
  if (d == 0) return "0";
  int y, mo, day, h, mi, s, ms;
  DecodeDateTime(d, y, mo, day, h, mi, s, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, day, h, mi, s);
  return buf;
}

// A text of the project file as the terminal shows it: UTF-8 (a file made on Windows holds
// Windows-1252).
std::string Shown(const std::string& bytes) { return orv::text::TextToFile(orv::text::TextFromFile(bytes)); }

// Converts to UTF-8 first and escapes afterwards, so the escaping sees the bytes that are really
// printed. Quotes and backslashes get a backslash, control bytes become hex: a tab prints as \x09.
// The loop variable is unsigned so that UTF-8 bytes of 0x80 and above are not taken for negative
// values and caught by the c < 0x20 test.
std::string Quote(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : Shown(s)) {
    if (c == '"' || c == '\\') { q += '\\'; q += static_cast<char>(c); }
    else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); q += b; }
    else q += static_cast<char>(c);
  }
  return q + "\"";
}

// The reverse of ParseFileSystems, using the same words: level 2 with fsJoliet gives
// "iso2,joliet". The ISO level and the UDF revision are each a masked field holding one value,
// hence the switches, while Joliet is a flag of its own. A field value without a case adds no
// word.
std::string FileSystemsText(std::uint32_t fs) {
  std::string t;
  // Puts the comma before a word and only when text is there already, so neither a leading nor a
  // trailing comma can appear.
  auto add = [&](const char* s) { if (!t.empty()) t += ","; t += s; };
  switch (fs & fsISOLevelMask) {
    case 1: add("iso1"); break;
    case 2: add("iso2"); break;
    case 3: add("iso3"); break;
    default: break;
  }
  if (fs & fsJoliet) add("joliet");
  switch (fs & fsUDFMask) {
    case fsUDF102: add("udf102"); break;
    case fsUDF150: add("udf150"); break;
    case fsUDF200: add("udf200"); break;
    case fsUDF201: add("udf201"); break;
    default: break;
  }
  return t.empty() ? "none" : t;
}

class TCollectedAnswers : public orv::project::TFixedAnswers {};

// Prints the subfolders, each followed by its own content, and after them the files of this
// folder. The indent is 4 blanks plus 2 per level: depth 0 gives 4, depth 1 gives 6. Children that
// are not TTreeFileFolder nodes are skipped.
void DumpFolder(std::ostream& out, TTreeFileFolder& folder, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2 + 4, ' ');
  for (std::size_t i = 0; i < folder.ChildCount(); ++i) {
    auto* sub = dynamic_cast<TTreeFileFolder*>(folder.Child(i));
    if (!sub) continue;
    out << indent << "folder " << Quote(sub->GetName()) << " short " << Quote(sub->FShortName) << " date "
        << DateText(sub->FDate) << "\n";
    DumpFolder(out, *sub, depth + 1);
  }
  for (std::size_t i = 0; i < folder.FileCount(); ++i) {
    const TFolderFile* f = folder.GetFileEntry(i);
    out << indent << "file " << Quote(f->GetDiskName()) << " short " << Quote(f->FShortName) << " size " << f->FSize
        << " date " << DateText(f->FDate) << " source " << Quote(f->FFileName);
    // The optional fields are printed only when set, which keeps ordinary file lines short.
    // FPosition appears under the name of the flag that gives it meaning, and twice if both flags
    // are set.
    if (!f->FDestName.empty()) out << " dest " << Quote(f->FDestName);
    if (f->FMultiSession) out << " imported-at " << f->FPosition;
    if (f->FFixedPosition) out << " fixed-at " << f->FPosition;
    if (f->FPriority) out << " priority " << f->FPriority;
    if (f->FSubheaderType) out << " subheader " << f->FSubheaderType;
    // std::hex stays in force on the stream, so std::dec has to follow at once; otherwise the
    // sizes on the next lines would come out in hexadecimal.
    out << " attributes 0x" << std::hex << f->FAttributes << std::dec << "\n";
  }
}

// The sectors of a track: for a data track its layout's (directories and descriptors included),
// else the node's count.
std::string SectorsText(TTreePersistentData& t) {
  auto* d = dynamic_cast<TTreeDataTrack*>(&t);
  // An unavailable data track is not laid out; like the other track types it shows the stored
  // count.
  if (!d || d->FUnavailable) return std::to_string(t.FSectors);
  try {
    return std::to_string(orv::datatrack::LayoutSectors(*d));
  } catch (const std::exception& e) {
    // A failing layout must not end a dump, so the stored count is printed together with the
    // reason. CmdNew's own sum calls LayoutSectors without such a catch.
    return std::to_string(t.FSectors) + " (counted from the tree; the layout failed: " + e.what() + ")";
  }
}

// Prints the line common to all track types, then a block that depends on the node's class. The
// class is found by dynamic_cast and not by FTrackType, which only selects the word in the first
// line.
void DumpTrack(std::ostream& out, TTreePersistentData& t) {
  // Indexed by FTrackType. A type of 8 or more is mapped to entry 0 by the test below, so an
  // unknown number prints "?" and does not read past the array.
  static const char* const kinds[] = {"?", "data", "?", "?", "folder", "audio", "image", "custom"};
  out << "track " << int(t.FTrackNumber) << ": " << kinds[t.FTrackType < 8 ? t.FTrackType : 0] << " "
      << Quote(t.GetTrackTitle()) << " pregap " << t.FPregap << " postgap " << t.FPostgap << " sectors "
      << SectorsText(t) << " mode " << int(t.GetTrackMode()) << "\n";
  if (t.FUnavailable) out << "  unavailable: " << Shown(t.FLoadError) << "\n";
  if (auto* d = dynamic_cast<TTreeDataTrack*>(&t)) {
    // CountContents returns its totals through these two references; they are printed near the end
    // of the block, just before the tree.
    std::int32_t folders = 0, files = 0;
    d->CountContents(folders, files);
    out << "  filesystems: " << FileSystemsText(d->FFileSystems) << "\n"
        << "  iso-options: 0x" << std::hex << d->FISOOptions << std::dec << "\n"
        << "  data-type: " << int(d->FDataType) << "\n"
        << "  volume-label: " << Quote(d->FVolumeLabel) << "\n"
        << "  system: " << Quote(d->FSystemName) << " volume-set: " << Quote(d->FVolumeSetName)
        << " publisher: " << Quote(d->FPublisher) << " preparer: " << Quote(d->FDataPreparer)
        << " application: " << Quote(d->FApplication) << "\n"
        << "  dates: created " << DateText(d->FCreationDate) << " modified " << DateText(d->FModificationDate)
        << " expires " << DateText(d->FExpirationDate) << " effective " << DateText(d->FEffectiveDate) << "\n"
        << "  boot: emulation " << int(d->FBootEmulation) << " drive " << int(d->FBootDrive) << " image "
        << Quote(d->FBootImageFile) << "\n"
        << "  imports: " << d->FImports.size() << " session-start " << d->FSessionStart << "\n"
        << "  filter: mode " << int(d->FFilterMode) << " patterns " << d->FExcludeList.size() << "\n"
        << "  track-size: " << (d->FSetTrackSize ? std::to_string(d->FTrackSize) : std::string("auto")) << "\n"
        << "  contents: " << folders << " folders, " << files << " files\n"
        << "  tree:\n";
    // The data track is itself the root folder of its tree, so it is passed straight to DumpFolder
    // at depth 0.
    DumpFolder(out, *d, 0);
  } else if (auto* a = dynamic_cast<TTreeAudioTrack*>(&t)) {
    // Image tracks come through here too, because TTreeImageTrack derives from TTreeAudioTrack.
    // They print the audio lines first and then their own line from the inner cast; a separate
    // else-if for images after this branch would never be reached.
    out << "  source: " << Quote(a->FFileName) << " isrc " << Quote(a->FISRC) << " copy " << a->FCopyPermitted
        << " pre-emphasis " << a->FPreEmphasis << " indexes " << a->FIndexes.size() << "\n"
        << "  cd-text: " << Quote(a->FCDTitle) << " / " << Quote(a->FCDPerformer) << "\n";
    if (auto* im = dynamic_cast<TTreeImageTrack*>(&t))
      out << "  image: kind " << int(im->FTrackKind) << " sector-mode " << int(im->FSectorMode) << " start "
          << im->FDataStart << " length " << im->FDataLength << " margins " << im->FFrontMargin << "/"
          << im->FRearMargin << "\n";
  }
}

}  // namespace

// Turns a comma-separated list into the file system bits, for example "iso2,joliet" into 2 |
// fsJoliet. The result is never 0, which lets CmdNew use 0 for "no --fs given". An empty item, as
// in "iso1,,udf102", is rejected as unknown; "joliet" may be repeated, a level or a revision may
// not.
unsigned ParseFileSystems(const std::string& list) {
  unsigned fs = 0;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    // Reset for each item, so that the checks below run only for an item that names a level or a
    // revision.
    unsigned level = 0, udf = 0;
    if (item == "iso1") level = 1;
    else if (item == "iso2") level = 2;
    else if (item == "iso3") level = 3;
    else if (item == "joliet") fs |= fsJoliet;
    else if (item == "udf102") udf = fsUDF102;
    else if (item == "udf150") udf = fsUDF150;
    else if (item == "udf200") udf = fsUDF200;
    else if (item == "udf201") udf = fsUDF201;
    else throw std::invalid_argument("unknown file system \"" + item + "\" (iso1 iso2 iso3 joliet udf102 udf150 udf200 udf201)");
    if (level) {
      // The levels are plain numbers in the same low bits, not separate flags. Without this check
      // "iso1,iso2" would be combined as 1 | 2 = 3 and silently mean iso3.
      if (fs & fsISOLevelMask) throw std::invalid_argument("only one ISO 9660 level may be given");
      fs |= level;
    }
    if (udf) {
      if (fs & fsUDFMask) throw std::invalid_argument("only one UDF revision may be given");
      fs |= udf;
    }
  }
  // Tested after the loop because the order of the words is free: "joliet,iso1" is as valid as
  // "iso1,joliet". A UDF revision may stand alone.
  if (fs == 0) throw std::invalid_argument("no file system given");
  if ((fs & fsJoliet) && !(fs & fsISOLevelMask)) throw std::invalid_argument("joliet needs an ISO 9660 level");
  return fs;
}

namespace {

// One --audio or --image of `dwtool new`, in the order given.
struct TTrackSource {
  bool Image = false;
  // Kept as typed for the messages; CmdNew makes the absolute path from it when it builds the
  // track.
  std::string File;
  std::string ImageType;   // iso, mode2, audio, mpeg; empty: as the file's content says
  // Empty when no code was given. CmdNew replaces the typed text by the result of CheckedISRC
  // before it builds anything.
  std::string ISRC;
};

// An --isrc as the user typed it, checked: 12 characters of country and owner (letters or
// digits), year and number (digits) - or the year in four digits, as the track's property sheet
// writes it - with dashes anywhere. Lower-case letters are taken in upper case, and said.
std::string CheckedISRC(const std::string& typed, std::ostream& err) {
  // Works on a copy so that the messages can quote what was typed. Only the case is changed and
  // dashes stay: "us-abc-24-00001" is returned as "US-ABC-24-00001".
  std::string isrc = typed;
  for (char& c : isrc) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Filled by ISRCCodeForCue; only the success of the conversion matters here, the twelve
  // characters themselves are not used.
  char code[12];
  if (!ISRCCodeForCue(isrc, code))
    throw std::invalid_argument("the ISRC \"" + typed +
                                "\" is no code of the form CC-OOO-YY-NNNNN (country and owner: 2 and 3 letters or "
                                "digits; year: 2 or 4 digits; number: 5 digits)");
  if (IsPlaceholderISRC(isrc))
    throw std::invalid_argument("the ISRC \"" + typed +
                                "\" has the owner code ORV and the number 00000, which a track's property sheet fills in "
                                "for a track without a code: it would never be written");
  if (isrc != typed) err << "dwtool new: the ISRC \"" << typed << "\" is taken in upper case: \"" << isrc << "\"\n";
  return isrc;
}

// What an image's content showed, in words, once its source check has run.
std::string ImageContentText(const TTreeImageTrack& image) {
  // A label of "-" counts as no volume found. It matters for mode 13 alone, where the description
  // rests either on a volume or just on the file's length.
  const bool volume = image.FVolumeLabel != "-";
  switch (image.FSectorMode) {
    case 0: return "holds an ISO 9660 volume of 2048-byte sectors";
    case 13: return volume ? "holds an ISO 9660 volume of 2336-byte Mode 2 sectors"
                           : "is a whole number of 2336-byte Mode 2 sectors long";
    case 16: return "holds raw 2352-byte Mode 1 sectors (their sync and header)";
    case 21: return "holds raw 2352-byte Mode 2 sectors (their sync and header)";
    default: return std::string("is taken as ") + orv::engine::SectorModeName(image.FSectorMode);
  }
}

// The image kind a --image-type names: its sector mode and track kind.
void SetImageType(TTreeImageTrack& track, const std::string& type) {
  // Called before SetSourceFile, so this is a starting value that the file's content can still
  // overrule; CmdNew compares the two afterwards and reports a difference.
  if (type == "iso") track.SetSectorMode(0);
  else if (type == "mode2") track.SetSectorMode(13);
  else if (type == "audio") track.SetSectorMode(17);
  else if (type == "mpeg") {
    // MPEG needs a track kind besides the sector mode, so both fields are set directly here, while
    // the other types go through SetSectorMode.
    track.FSectorMode = 9;
    track.FTrackKind = TTreeImageTrack::tkMpeg;
  } else throw std::invalid_argument("unknown image type \"" + type + "\" (iso mode2 audio mpeg)");
}

}  // namespace

// Returns 0 once the project is saved, 1 when a check or the work fails with a message on err, and
// 2 for wrong usage. Unusable option values leave as std::invalid_argument for the caller to
// report. Save() is called at one place, after every check, so an early return or a throw never
// gets to it.
int CmdNew(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string output, tree, label, fsList, medium = "cd", cdTitle, cdPerformer, catalog, ddp, convertTo;
  bool haveLabel = false, haveCdTitle = false, haveCdPerformer = false, haveCatalog = false, cdExtra = false;
  std::vector<TTrackSource> sources;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Captures i by reference and moves it on to the value, so the loop's own increment then steps
    // past it. The next argument is taken whatever it looks like: after --label, even a text
    // beginning with a dash is the label.
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(std::string(option) + " needs a value");
      return args[++i];
    };
    // --image-type and --isrc belong to the nearest --audio or --image before them, which is why
    // their place on the command line matters. The reference points into the vector and is good
    // only until the next push_back.
    auto last = [&](const char* option) -> TTrackSource& {
      if (sources.empty()) throw std::invalid_argument(std::string(option) + " follows no --audio or --image");
      return sources.back();
    };
    if (args[i] == "--data") tree = value("--data");
    else if (args[i] == "--label") { label = value("--label"); haveLabel = true; }
    else if (args[i] == "--fs") fsList = value("--fs");
    else if (args[i] == "--medium") medium = value("--medium");
    else if (args[i] == "--audio") sources.push_back({false, value("--audio"), "", ""});
    else if (args[i] == "--image") sources.push_back({true, value("--image"), "", ""});
    else if (args[i] == "--image-type") {
      // The value is fetched before the source is looked up, so a missing value is reported ahead
      // of a missing --image.
      const std::string type = value("--image-type");
      TTrackSource& s = last("--image-type");
      if (!s.Image) throw std::invalid_argument("--image-type follows no --image");
      s.ImageType = type;
    } else if (args[i] == "--isrc") last("--isrc").ISRC = value("--isrc");
    else if (args[i] == "--cdtext-title") { cdTitle = value("--cdtext-title"); haveCdTitle = true; }
    else if (args[i] == "--cdtext-performer") { cdPerformer = value("--cdtext-performer"); haveCdPerformer = true; }
    else if (args[i] == "--catalog") { catalog = value("--catalog"); haveCatalog = true; }
    else if (args[i] == "--ddp") ddp = value("--ddp");
    else if (args[i] == "--cd-extra") cdExtra = true;
    else if (args[i] == "--convert-to") convertTo = value("--convert-to");
    else if (!args[i].empty() && args[i][0] == '-') throw std::invalid_argument("unknown option " + args[i]);
    else if (output.empty()) output = args[i];
    else throw std::invalid_argument("more than one output file given");
  }
  // The usage text comes from the first entry of Commands(), so "new" has to stay first in that
  // table.
  if (output.empty() || (tree.empty() && sources.empty() && ddp.empty())) {
    err << "usage: dwtool new " << Commands().front().Usage << "\n";
    return 2;
  }
  if (!ddp.empty() && (!tree.empty() || !sources.empty()))
    throw std::invalid_argument("--ddp makes the whole project; it takes no --data, --audio or --image");
  if (haveCatalog) {
    // The text as typed: dashes may separate the digits, nothing else may stand among them (the
    // writing path would make any other character a 0).
    std::string digits = catalog;
    // The digits are checked on a copy without dashes: "1-234567-890123" leaves 13 digits and
    // passes. The typed text is kept for the project.
    digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
    if (digits.size() != 13 || digits.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("the catalog number \"" + catalog + "\" is not 13 digits");
    if (orv::jobs::NormaliseCatalogNumber(digits).empty())
      throw std::invalid_argument("the catalog number \"" + catalog +
                                  "\" is thirteen zeros, which mean no catalog number: leave --catalog out");
  }
  for (TTrackSource& source : sources)
    if (!source.ISRC.empty()) source.ISRC = CheckedISRC(source.ISRC, err);
  // A CD holds 99 tracks; the writing job would refuse more.
  if (sources.size() + (tree.empty() ? 0 : 1) > 99) {
    // The data tree counts as one track: 98 sources with --data make 99 and pass, 99 sources with
    // --data make 100 and end here.
    err << "dwtool new: the project would have " << sources.size() + (tree.empty() ? 0 : 1)
        << " tracks, more than the 99 a disc holds; nothing was saved\n";
    return 1;
  }
  // The medium the project is laid out for: its class and default size (74 minutes, 4.7 GB); a CD
  // project that needs more than 74 minutes is laid out for 80 (below), the blank CD-R sold most.
  const TVCDSizeInfo* size = nullptr;
  // The lookup key has the size number in its high byte and the medium class in its low byte. The
  // same split is made again when the medium is stored in the project.
  if (medium == "cd") size = FindVCDSize(0x0200 | mcCDRW);
  else if (medium == "cd80") size = FindVCDSize(0x0300 | mcCDRW);
  else if (medium == "dvd") size = FindVCDSize(0x0100 | mcDVD);
  else throw std::invalid_argument("unknown medium \"" + medium + "\" (cd cd80 dvd)");
  // Parsed before any folder is looked at, so a bad list is reported first. 0 means that the track
  // keeps the file systems it starts with.
  const unsigned fs = fsList.empty() ? 0 : ParseFileSystems(fsList);
  struct stat st {};
  if (!convertTo.empty()) {
    // Wave files of another format are converted into this folder for this run (the settings'
    // audio samples folder is left as it is).
    if (::stat(convertTo.c_str(), &st) != 0) {
      err << "dwtool new: the folder \"" << convertTo << "\" (--convert-to) does not exist\n";
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      err << "dwtool new: \"" << convertTo << "\" (--convert-to) is no folder\n";
      return 1;
    }
    GlobalSettings().SetDataPath(2, QString::fromStdString(std::filesystem::absolute(convertTo).lexically_normal().string()));
  }
  if (!tree.empty() && (::stat(tree.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    err << "dwtool new: \"" << tree << "\" is no folder\n";
    return 1;
  }
  // A successful stat is the failure here: an existing file is never replaced, whatever it
  // contains.
  if (::stat(output.c_str(), &st) == 0) {
    err << "dwtool new: \"" << output << "\" exists already\n";
    return 1;
  }
  std::unique_ptr<TTreeVCD> made;
  if (!ddp.empty()) {
    try {
      // A failed import ends the command with a message and status 1. On success the returned
      // project goes through the same steps below as a newly constructed one.
      made = orv::project::CreateFromDDP(output, ddp);
    } catch (const std::exception& e) {
      err << "dwtool new: " << e.what() << "\n";
      return 1;
    }
  } else {
    made = std::make_unique<TTreeVCD>(output, false);
  }
  TTreeVCD& project = *made;
  orv::project::TFixedAnswers answers;
  answers.Echo = &err;  // every question answered and every renamed or left-out item
  project.SetQuestions(&answers);
  // Message boxes (a wave file of another format: convert it?) get their default answer, and
  // each is printed with it.
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  // The lambda holds a reference to err, which belongs to this call, while the dialog service is a
  // shared instance that lives on. The handler therefore must not stay installed after the
  // function ends.
  dialogs.SetMessageHandler([&err](const orv::dialogs::TDialogRequest& r) {
    err << "dwtool new: ";
    return orv::project::AnswerWithoutWindow(r.Caption.toStdString(), r.Text.toStdString(), r.Flags, false, err);
  });
  // Its destructor removes the message handler on every way out, including the many early returns
  // and the exceptions thrown further down.
  struct TForgetHandler {
    ~TForgetHandler() { orv::dialogs::TDialogService::Instance().SetMessageHandler(nullptr); }
  } forgetHandler;
  // A new project starts with its own title as CD-Text title. An imported one keeps what the
  // import set, unless --cdtext-title replaces both titles below.
  if (ddp.empty()) project.FCDTextTitle = project.FTitle;
  // Takes the Id apart again: the low byte is the class, the part above it the size number. The
  // key 0x0300 | mcCDRW is thus stored as size 3.
  project.FMediumKind = static_cast<std::uint8_t>(size->Id & 0xFF);
  project.FMediumSize = static_cast<std::uint8_t>(size->Id >> 8);
  project.FCapacity = size->Sectors;
  project.FSizeCapacity = size->Sectors;
  project.MarkLoaded();
  if (haveCdTitle) project.FTitle = project.FCDTextTitle = cdTitle;
  if (haveCdPerformer) project.FArtist = project.FCDTextPerformer = cdPerformer;
  // Stored as typed, dashes included; the check above used a copy without them.
  if (haveCatalog) project.FUPC = catalog;
  project.FCDExtra = cdExtra;
  // Stays null without --data.
  TTreeDataTrack* track = nullptr;
  if (!tree.empty()) {
    track = project.AddDataTrack();
    if (haveLabel) {
      // The label is cut before it is stored, and the user is told only if something was lost. The
      // shortened text then serves as both volume label and track title, and the caption is
      // refreshed after the title has changed.
      const std::string kept = TTreeDataTrack::LimitedVolumeLabel(label);
      if (kept != label)
        err << "dwtool new: the label is longer than the " << TTreeDataTrack::kVolumeLabelCharacters
            << " characters a volume label holds: it is cut to \"" << kept << "\"\n";
      label = kept;
      track->FVolumeLabel = label;
      track->FTitle = label;
      track->UpdateCaption();
    }
    if (fs) {
      track->FFileSystems = fs;
      // FISOOptions repeats the Joliet and UDF choice as flags and has to agree with FFileSystems,
      // so each flag is set or cleared explicitly. "iso2,udf102", for example, clears ioJoliet and
      // sets ioUDF. The size overhead is updated last because the choice has changed by then.
      if (fs & fsJoliet) track->FISOOptions |= ioJoliet; else track->FISOOptions &= static_cast<std::uint16_t>(~ioJoliet);
      if (fs & fsUDFMask) track->FISOOptions |= ioUDF; else track->FISOOptions &= static_cast<std::uint16_t>(~ioUDF);
      track->UpdateSizeOverhead();
    }
    project.BeginAddFiles(0);
    track->AddDirectoryContents(std::filesystem::absolute(tree).lexically_normal().string());
    // Problems met while the tree is read are collected as text and not thrown, so they have to be
    // looked for here. Any entry ends the command before Save().
    if (!answers.Errors.empty()) {
      err << answers.Errors;
      return 1;
    }
  }
  for (const TTrackSource& source : sources) {
    // The path is made absolute and normalised here because it is compared with the node's file
    // name below to notice a conversion.
    const std::string file = std::filesystem::absolute(source.File).lexically_normal().string();
    // The next free position: with one child already in the project, the next source becomes track
    // 2.
    const int number = static_cast<int>(project.ChildCount()) + 1;
    // A text for the messages; inside this loop it hides the data track pointer of the same name.
    const std::string track = "track " + std::to_string(number);
    try {
      std::unique_ptr<TTreeAudioTrack> node;
      // Points to the same object that node owns and is null for an audio source. It gives access
      // to the image fields without another cast and serves as the "is an image" test below.
      TTreeImageTrack* image = nullptr;
      if (source.Image) {
        // A wave file's header would be written as sound (or data): its samples are an audio
        // track's.
        if (IsRiffWaveFile(file))
          throw std::invalid_argument("\"" + source.File +
                                      "\" is a wave file: as an image its header would be written as part of the "
                                      "track; add it with --audio");
        auto made = std::make_unique<TTreeImageTrack>(&project, number, true);
        image = made.get();
        if (!source.ImageType.empty()) SetImageType(*made, source.ImageType);
        node = std::move(made);
      } else {
        node = std::make_unique<TTreeAudioTrack>(&project, number, true);
      }
      // Remembers the kind as it was before SetSourceFile reads the file; any difference
      // afterwards comes from the content.
      const std::uint8_t typeMode = image ? image->FSectorMode : 0, typeKind = image ? image->FTrackKind : 0;
      node->SetSourceFile(file);
      // A changed file name means that the source was converted and the track now refers to the
      // converted file.
      if (node->FFileName != file) err << "dwtool new: \"" << file << "\" converted to \"" << node->FFileName << "\"\n";
      if (node->FCDTitle.empty()) node->FCDTitle = node->FTitle;
      node->FISRC = source.ISRC;
      node->UpdateCaption();
      TTrackInfo info;
      node->GetTrackInfo(info);
      if (image) {
        // The image's content decides its kind, also each time the project is loaded: a type
        // the user gave that the content overrules is told.
        if (!source.ImageType.empty() && (image->FSectorMode != typeMode || image->FTrackKind != typeKind))
          err << "dwtool new: " << track << ": --image-type " << source.ImageType << " is not used: \"" << source.File
              << "\" " << ImageContentText(*image) << ", and an image's content decides its type; it is written as "
              << orv::engine::SectorModeName(info.SectorMode) << " (" << orv::engine::SectorModeId(info.SectorMode)
              << ")\n";
        // With 5000 bytes and 2048-byte sectors, 5000 % 2048 leaves 904 bytes in the last sector,
        // which 1144 zero bytes fill up. This is a notice only; the track is still added.
        const std::int64_t bytes = image->GetSourceBytes(), unit = image->GetSectorSize();
        if (bytes % unit != 0)
          err << "dwtool new: " << track << ": \"" << source.File << "\" holds " << bytes
              << " bytes, not a whole number of " << unit << "-byte sectors: its last sector holds the last "
              << bytes % unit << " bytes, filled up with " << unit - bytes % unit << " zero bytes\n";
        // TrackMode 1 stands for audio here and in the checks below. The test uses the mode from
        // GetTrackInfo and not the class, since an image can hold audio as well.
        if (!source.ISRC.empty() && info.TrackMode != 1)
          err << "dwtool new: " << track << ": the ISRC \"" << source.ISRC
              << "\" is not written: only audio tracks carry one, and this image is data\n";
      } else if (!node->FIsMP3 && node->GetSourceBytes() > 0) {
        // A wave file that ends before the audio its header announces cannot be written so.
        TLargeFileStream stream(node->FFileName, 0, fmOpenRead | fmShareDenyNone);
        // The subtraction relies on this check leaving the stream at the first byte of sound. If a
        // file of 1,000,044 bytes has its sound start at 44, it holds 1,000,000; a header
        // announcing 1,200,000 brings the message. A negative result skips the comparison.
        if (CheckCDAudioWave(stream) >= 0) {
          const std::int64_t held = std::max<std::int64_t>(0, stream.Size() - stream.Position());
          if (held < node->GetSourceBytes())
            err << "dwtool new: " << track << ": the wave file \"" << node->FFileName << "\" is cut short: its header "
                << "announces " << node->GetSourceBytes() << " bytes of audio, it holds " << held
                << "; writing refuses it until the file is whole\n";
        }
      }
      // Thrown as invalid_argument, so the handler below passes it on to the caller like a bad
      // option value.
      if (info.Sectors == 0)
        throw std::invalid_argument(track + ": \"" + source.File + "\" holds no " +
                                    (info.TrackMode == 1 ? "audio" : "data") +
                                    "; a track of no sectors cannot be written, nothing was saved");
      // Audio runs at 75 sectors a second, so 300 sectors are 4 seconds: 299 brings the notice,
      // 300 does not.
      if (info.TrackMode == 1 && info.Sectors < 300)
        err << "dwtool new: " << track << " is " << TrackLengthText(info.Sectors)
            << " long, shorter than the 4 seconds (300 sectors) the CD audio standard asks of a track; it is "
               "written as it is\n";
      // Ownership passes to the project only now, after the checks; a source that throws earlier
      // never becomes part of it.
      project.AddTrack(std::move(node));
    } catch (const std::invalid_argument&) {
      // This handler must stand before the one for std::exception, which is a base of
      // invalid_argument and would otherwise turn these errors into a message and status 1.
      throw;
    } catch (const std::exception& e) {
      err << "dwtool new: " << e.what() << "\n";
      return 1;
    }
  }
  // A project that does not fit its medium is told now, not when it is written.
  std::int64_t needed = 0;
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i) {
    TTreePersistentData& t = *project.GetTrack(i);
    auto* d = dynamic_cast<TTreeDataTrack*>(&t);
    // A data track is measured by its layout, to which pregap and postgap are added by hand; other
    // tracks give their total themselves, with negative values counted as 0. The sum is 64 bits
    // wide.
    needed += d ? static_cast<std::int64_t>(orv::datatrack::LayoutSectors(*d)) + d->FPregap + d->FPostgap
                : std::max<std::int64_t>(0, t.GetTotalSectors());
  }
  // A CD project over 74 minutes takes the 80-minute disc (said where it fits there); one that
  // needs more still is measured against that disc, the largest, below.
  if (medium == "cd" && needed > static_cast<std::int64_t>(project.FSizeCapacity)) {
    const TVCDSizeInfo* larger = FindVCDSize(0x0300 | mcCDRW);
    if (needed <= static_cast<std::int64_t>(larger->Sectors)) {
      err << "dwtool new: the project needs " << needed << " sectors, more than a disc of " << size->Name.toStdString()
          << " holds: it is laid out for a disc of " << larger->Name.toStdString() << "\n";
    }
    // The larger size is taken even when the project does not fit it either, so the refusal below
    // names that disc and its capacity. FMediumKind needs no change because both CD sizes are of
    // class mcCDRW.
    size = larger;
    project.FMediumSize = static_cast<std::uint8_t>(size->Id >> 8);
    project.FCapacity = project.FSizeCapacity = size->Sectors;
  }
  // A project that needs exactly the capacity still fits.
  if (needed > static_cast<std::int64_t>(project.FSizeCapacity)) {
    err << "dwtool new: the project needs " << needed << " sectors, more than a disc of "
        << size->Name.toStdString() << " (" << MediumClassName(project.FMediumKind).toStdString() << ") holds ("
        << project.FSizeCapacity << " sectors); nothing was saved\n";
    return 1;
  }
  project.Save();
  out << output << ":";
  // The first track follows the colon after a blank, later ones after a comma: "a.vcd: track 1
  // data (...), track 2 audio ...".
  const char* separator = " ";
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i) {
    TTreePersistentData& t = *project.GetTrack(i);
    out << separator << "track " << (i + 1) << " ";
    separator = ", ";
    if (auto* d = dynamic_cast<TTreeDataTrack*>(&t)) {
      std::int32_t folders = 0, files = 0;
      d->CountContents(folders, files);
      out << "data (" << folders << " folders, " << files << " files, " << SectorsText(*d) << " sectors)";
    } else {
      TTrackInfo info;
      t.GetTrackInfo(info);
      out << (t.FTrackType == ttImage ? "image" : "audio") << " " << Quote(t.GetTrackTitle()) << " ("
          << info.Sectors << " sectors)";
    }
  }
  out << "\n";
  return 0;
}

// Returns 0 for a complete dump, 1 when loading fails or leaves errors behind, and 2 unless
// exactly one argument is given. The project is only read and printed; Save() is not called.
int CmdDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: dwtool dump FILE.vcd\n";
    return 2;
  }
  TTreeVCD project(args[0], false);
  orv::project::TFixedAnswers answers;
  project.SetQuestions(&answers);
  // Must run before the printing below, which goes through the loaded tracks. On failure nothing
  // is written to out, and the collected errors go to err.
  if (!project.LoadChildren()) {
    err << "dwtool dump: " << answers.Errors;
    return 1;
  }
  out << "file: " << args[0] << "\n"
      << "version: " << project.FFileVersion << "\n"
      << "title: " << Quote(project.FTitle) << "\n"
      << "artist: " << Quote(project.FArtist) << "\n"
      << "upc: " << Quote(project.FUPC) << "\n"
      << "cd-text: title " << Quote(project.FCDTextTitle) << " performer " << Quote(project.FCDTextPerformer)
      << " songwriter " << Quote(project.FCDTextSongwriter) << " composer " << Quote(project.FCDTextComposer)
      << " arranger " << Quote(project.FCDTextArranger) << " message " << Quote(project.FCDTextMessage) << "\n"
      << "cd-extra: " << (project.FCDExtra ? 1 : 0) << "\n"
      << "header: length " << project.FHeaderLength << " data " << int(project.FDataTracks) << " audio "
      << int(project.FAudioTracks) << " image " << int(project.FImageTracks) << "\n"
      << "writes: " << project.FWriteCount << " last " << DateText(project.FLastWritten) << "\n"
      << "medium: kind " << int(project.FMediumKind) << " (" << MediumClassName(project.FMediumKind).toStdString()
      << ") size " << int(project.FMediumSize) << " capacity " << project.FSizeCapacity << " disc-type "
      << int(project.FDiscType) << "\n"
      << "recorder: " << Quote(project.GetRecorderId()) << " address " << int(project.FRecorderAddress[0]) << "."
      << int(project.FRecorderAddress[1]) << "." << int(project.FRecorderAddress[2]) << "\n"
      << "label-offset: " << project.FLabelOffset << "\n"
      << "label-tail: " << project.ReadLabelTail().size() << " bytes\n"
      << "tracks: " << project.GetTrackCount() << "\n";
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i) DumpTrack(out, *project.GetTrack(i));
  if (project.FUnreadTrackCount)
    out << "unread: " << project.FUnreadTrackCount << " tracks, " << project.FUnreadTracks.size() << " bytes kept\n";
  // Loading can succeed and still leave errors. The dump is then printed in full, the errors
  // follow on err, and the status is 1 so that a script notices.
  if (!answers.Errors.empty()) {
    err << answers.Errors;
    return 1;
  }
  return 0;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// returned reference.
const std::vector<TCommand>& Commands() {
  // Each entry holds the name, the usage text and the function to run. "new" has to remain first,
  // since CmdNew prints the usage of front(); the order of the others is not relied on here.
  static const std::vector<TCommand> commands = {
      {"new",
       "OUT.vcd [--data TREE [--label TEXT] [--fs iso1,iso2,iso3,joliet,udf102,udf150,udf200,udf201]]\n"
       "          [--audio FILE [--isrc CC-OOO-YY-NNNNN]]... [--image FILE [--image-type iso|mode2|audio|mpeg]\n"
       "          [--isrc ...]]... [--cdtext-title TEXT] [--cdtext-performer TEXT] [--catalog EAN] [--medium cd|cd80|dvd]\n"
       "          [--cd-extra] [--convert-to DIR]\n"
       "          (wave files of another format are converted into DIR; without it, into the\n"
       "          audio samples folder of the settings)\n"
       "       new OUT.vcd --ddp DDPID",
       CmdNew},
      {"dump", "FILE.vcd", CmdDump},
      {"save-image", "FILE.vcd OUT.iso [--track N] [--skip-missing] [--force]", CmdSaveImage},
      {"write",
       "FILE.vcd --to LETTER[,LETTER...] [--simulate|--simulate-then-write] [--verify]\n"
       "          [--method tao|sao|dao|raw] [--close disc|session|open] [--skip-missing]\n"
       "          [--write-cd-text yes|no] [--write-isrc yes|no] [--write-catalog yes|no]",
       CmdWrite},
      {"import-session", "FILE.vcd --from LETTER", CmdImportSession},
      {"read-tracks", "LETTER --to DIR [--tracks N,..] [--mp3] [--force]", CmdReadTracks},
  };
  return commands;
}

}  // namespace orv::dwtool
