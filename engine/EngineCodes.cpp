/*
 * Maps the engine's numeric codes to texts by a linear search of one constant table that holds
 * errors, status texts and questions. The text getters each fix a kind and go through the same
 * search, so a code is found only among rows of its own kind. For questions, a row's place within
 * its kind is part of the result, which makes the table's order matter. The conversion for
 * automation clients works on the bits of the code alone and does not consult the table. Nothing
 * here changes after start-up, so no locking is needed.
 */
#include "engine/EngineCodes.h"

#include <iterator>

namespace {

using K = TEngineCodeKind;

// Keep the order of the rows within a kind: GetQueryText returns a question's place among the
// questions, so inserting or moving one changes the results for those after it. The place is not
// the code's numeric order: DWR_REQ_WRITEERROR_WITHLOG (1006) is sixth and DWR_REQ_WRITEERROR
// (1005) seventh. Text is a non-null string in every row, "" where there is nothing to show, and
// the getters convert it without a check. Caption is null except for questions. Placeholders such
// as %s, %d and %n stay in the text, so a changed format must still match the arguments its users
// supply.
const TEngineCodeEntry kTable[] = {
    // Errors, in lookup order.
    {DWR_ERR_DATAREAD, K::Error, "", "", nullptr},
    {DWR_ERR_INIT, K::Error, "DWR_ERR_INIT", "", nullptr},
    {DWR_ERR_GETCDRINFO, K::Error, "DWR_ERR_GETCDRINFO",
     "Information about device %s could not be retrieved.", nullptr},
    {DWR_ERR_INITCDR, K::Error, "DWR_ERR_INITCDR", "The device \"%s\" could not be initialized.",
     nullptr},
    {DWR_ERR_TRACKINFO, K::Error, "DWR_ERR_TRACKINFO",
     "Track info for track %d could not be retrieved.", nullptr},
    {DWR_ERR_DISC_UNUSEABLE, K::Error, "DWR_ERR_DISC_UNUSEABLE",
     "The disc in the device %s is unusable.", nullptr},
    {DWR_ERR_SECTORMODE_NOT_SUPPORTED, K::Error, "DWR_ERR_SECTORMODE_NOT_SUPPORTED",
     "Track %d can not be written using the sector mode:\n%s using the selected write method.",
     nullptr},
    {DWR_ERR_WRITEMODE_NOT_SUPPORTED, K::Error, "DWR_ERR_WRITEMODE_NOT_SUPPORTED",
     "Write method not supported.", nullptr},
    {DWR_ERR_MEDIUMCHANGE_FAIL, K::Error, "DWR_ERR_MEDIUMCHANGE_FAIL",
     "Medium from %s could not\nbe transfered to %s.", nullptr},
    {DWR_ERR_WRITE, K::Error, "DWR_ERR_WRITE", "", nullptr},
    {DWR_ERR_LEADIN, K::Error, "DWR_ERR_LEADIN", "Error writing the lead in.", nullptr},
    {DWR_ERR_LEADOUT, K::Error, "DWR_ERR_LEADOUT", "Error writing the lead out.", nullptr},
    {DWR_ERR_SENDCUESHEET, K::Error, "DWR_ERR_SENDCUESHEET",
     "Error while creating the table of contents.", nullptr},
    {DWR_ERR_SETTRACK, K::Error, "DWR_ERR_SETTRACK", "Error while setting track %d.", nullptr},
    {DWR_ERR_PREGAP, K::Error, "DWR_ERR_PREGAP", "Error while writing pre gap for track %d.",
     nullptr},
    {DWR_ERR_POSTGAP, K::Error, "DWR_ERR_POSTGAP", "Error while writing post gap for track %d.",
     nullptr},
    {DWR_ERR_FINISHTRACK, K::Error, "DWR_ERR_FINISHTRACK", "Error finishing track.", nullptr},
    {DWR_ERR_WRITE_SRB, K::Error, "DWR_ERR_WRITE_SRB",
     "An error occured while writing track %d at position %d.", nullptr},
    {DWR_ERR_VERIFY_TRACKKIND, K::Error, "", "", nullptr},

    // Status texts, in lookup order.
    {DWR_STAT_NONE, K::Status, "", "", nullptr},
    {DWR_STAT_PREPAREWRITING, K::Status, "DWR_STAT_PREPAREWRITING", "Preparing writing...", nullptr},
    {DWR_STAT_CHANGINGMEDIA, K::Status, "DWR_STAT_CHANGINGMEDIA", "Changing Destination Media",
     nullptr},
    {DWR_STAT_WRITINGSIMULATED, K::Status, "DWR_STAT_WRITINGSIMULATED", "Writing disc (Simulated)",
     nullptr},
    {DWR_STAT_WRITING, K::Status, "DWR_STAT_WRITING", "Writing disc", nullptr},
    {DWR_STAT_CACHINGDATA, K::Status, "DWR_STAT_CACHINGDATA", "Caching data...", nullptr},
    {DWR_STAT_READDEST_CDINFO, K::Status, "DWR_STAT_READDEST_CDINFO",
     "Reading destination disc information ...", nullptr},
    {DWR_STAT_VERIFYSTART, K::Status, "DWR_STAT_VERIFYSTART", "Starting verification", nullptr},
    {DWR_STAT_VERIFYTRACK, K::Status, "DWR_STAT_VERIFYTRACK", "Verifying Track %d of %d", nullptr},
    {DWR_STAT_MISMATCH_START, K::Status, "DWR_STAT_MISMATCH_START",
     "Data mismatch at position %d up to...", nullptr},
    {DWR_STAT_MISMATCH_END, K::Status, "DWR_STAT_MISMATCH_END", "... position %d.", nullptr},
    {DWR_STAT_READERROR, K::Status, "DWR_STAT_READERROR", "Can not read data for position %d.",
     nullptr},
    {DWR_STAT_PROGRESS_SECTOR, K::Status, "DWR_STAT_PROGRESS_SECTOR", "Sector %d of %d", nullptr},
    {DWR_STAT_CREATINGTOC, K::Status, "DWR_STAT_CREATINGTOC", "Creating table of contents...",
     nullptr},
    {DWR_STAT_WRITE_LEADOUT, K::Status, "DWR_STAT_WRITE_LEADOUT", "Finishing disc...", nullptr},
    {DWR_STAT_WRITE_SESSION, K::Status, "DWR_STAT_WRITE_SESSION", "Finishing session...", nullptr},
    {DWR_STAT_RESETDEVICE, K::Status, "DWR_STAT_RESETDEVICE", "Resetting destination device...",
     nullptr},
    {DWR_STAT_WRITINGTRACK, K::Status, "DWR_STAT_WRITINGTRACK", "Writing track %d of %d track(s)",
     nullptr},
    {DWR_STAT_STARTTRACK, K::Status, "DWR_STAT_STARTTRACK", "Starting track %d...", nullptr},
    {DWR_STAT_FINISHTRACK, K::Status, "DWR_STAT_FINISHTRACK", "Finishing track %d...", nullptr},
    {DWR_STAT_CANCELING, K::Status, "DWR_STAT_CANCELING", "Canceling...", nullptr},
    {DWR_STAT_TRACKPROGRESS, K::Status, "DWR_STAT_TRACKPROGRESS", "%n MB of %n MB", nullptr},
    {DWR_STAT_INITIALIZE, K::Status, "DWR_STAT_INITIALIZE", "", nullptr},
    {DWR_STAT_MOVEMEDIA, K::Status, "DWR_STAT_MOVEMEDIA", "Medium from %s to %s", nullptr},
    {DWR_STAT_DISCSCREATED, K::Status, "DWR_STAT_DISCSCREATED", "%d Disc(s) created", nullptr},
    {DWR_STAT_COLLECTING_SMALLFILES, K::Status, "DWR_STAT_COLLECTING_SMALLFILES",
     "Collecting small files...", nullptr},
    {DWR_STAT_SAVINGFILEIMAGE, K::Status, "DWR_STAT_SAVINGFILEIMAGE",
     "Writing the files of \"%s\" to hard disk.", nullptr},
    {DWR_STAT_PREPARING_DATATRACK_VIRUSCHECK, K::Status, "DWR_STAT_PREPARING_DATATRACK_VIRUSCHECK",
     "Preparing image and scanning files...", nullptr},
    {DWR_STAT_PREPARING_DATATRACK, K::Status, "DWR_STAT_PREPARING_DATATRACK", "Preparing image...",
     nullptr},
    {DWR_STAT_SIMULATION_CANCELED, K::Status, "", "The simulation was canceled.", nullptr},
    {DWR_STAT_SIMULATION_FAILED, K::Status, "", "The Simulation was not successful.", nullptr},
    {DWR_STAT_SIMULATION_SUCCESS, K::Status, "", "The simulation was successful.", nullptr},
    {DWR_STAT_PROCESSFOLDER, K::Status, "DWR_STAT_PROCESSFOLDER", "Processing folder \"%s\"...",
     nullptr},
    {DWR_STAT_READDATAINIT, K::Status, "DWR_STAT_READDATAINIT", "Reading Data", nullptr},
    {DWR_STAT_READING, K::Status, "DWR_STAT_READING", "Reading Track", nullptr},
    {DWR_STAT_READINGTRACK, K::Status, "DWR_STAT_READINGTRACK", "Reading track %d of %d", nullptr},
    {DWR_STAT_READPROGRESS, K::Status, "DWR_STAT_READPROGRESS", "%n MB of %n MB", nullptr},
    {DWR_STAT_TIMEREMAINING, K::Status, "DWR_STAT_TIMEREMAINING", "%s remaining", nullptr},
    {DWR_STAT_TRACKPROGRESS_RATE, K::Status, "DWR_STAT_TRACKPROGRESS_RATE",
     "%n MB of %n MB (%.2f MBytes/sec)", nullptr},
    {DWR_STAT_COMPRESSINGTRACK, K::Status, "DWR_STAT_COMPRESSINGTRACK",
     "Compressing track %d of %d", nullptr},
    {DWR_STAT_TRACKREADCOMPLETE, K::Status, "DWR_STAT_TRACKREADCOMPLETE", "", nullptr},
    {DWR_STAT_ERRORDETAILS, K::Status, "DWR_STAT_ERRORDETAILS", "Device: %s\n%s\n\n%s", nullptr},

    // Questions, in lookup order (text, then caption).
    {DWR_REQ_NEEDBLANKDISC, K::Question, "DWR_REQ_NEEDBLANKDISC",
     "Please insert a blank disc with at least\n%s free space.\n\nPress 'Retry' after the disc is "
     "inserted.",
     "Disc required"},
    {DWR_REQ_CONFIRMMEDIUMOVERWRITE, K::Question, "DWR_REQ_CONFIRMMEDIUMOVERWRITE",
     "All data on the disc inserted in device %s will be destroyed.\n\nAre you sure you want to "
     "delete the data?",
     "Write Disc - %s"},
    {DWR_REQ_NEEDDESTINATIONDISC, K::Question, "DWR_REQ_NEEDDESTINATIONDISC",
     "Please insert the destination disc\n\nPress 'Retry' after the disc is inserted.",
     "Disc required"},
    {DWR_REQ_CANCELED_SIMULATION, K::Question, "DWR_REQ_CANCELED_SIMULATION",
     "The simulation was canceled.\nDo you wish to write the disc now?", "Information"},
    {DWR_REQ_FINISHED_SIMULATION, K::Question, "DWR_REQ_FINISHED_SIMULATION",
     "The simulation was successful.\nDo you wish to write the disc now?", "Information"},
    {DWR_REQ_WRITEERROR_WITHLOG, K::Question, "DWR_REQ_WRITEERROR_WITHLOG",
     "The writing was not successful.\nPress \"OK\" to watch the writing log.", "Information"},
    {DWR_REQ_WRITEERROR, K::Question, "DWR_REQ_WRITEERROR", "Write Error", "Information"},
    {DWR_REQ_SIMULATION_FAILED_WITHLOG, K::Question, "",
     "The Simulation was not successful.\nPress \"OK\" to watch the writing log.", "Information"},
    {DWR_REQ_SIMULATION_FAILED, K::Question, "", "The Simulation was not successful.",
     "Information"},
    {DWR_REQ_WRITESUCCESS_WITHLOG, K::Question, "DWR_REQ_WRITESUCCESS_WITHLOG",
     "Writing successfully finished.\nPress \"OK\" to watch the writing log.", "Information"},
    {DWR_REQ_WRITESUCCESS, K::Question, "DWR_REQ_WRITESUCCESS", "Writing successfully finished.",
     "Information"},
    {DWR_REQ_IMAGE_CREATED, K::Question, "", "The image has been successfully created.",
     "Information"},
};

// Scans the table from the top and returns the first row that matches both kind and code, or null.
// The position counts only rows of the requested kind, starting at 1, so the first question gets 1
// although all errors and status rows stand before it. A second row with the same kind and code
// could not be reached, yet it would still push up the positions behind it. Callers that need no
// position pass null.
const TEngineCodeEntry* Find(std::int32_t code, TEngineCodeKind kind, int* position) {
  int pos = 0;
  for (const auto& e : kTable) {
    // Rows of another kind are skipped before the count goes up; counting them would turn the
    // result into an index into the whole table.
    if (e.Kind != kind) continue;
    ++pos;
    if (e.Code == code) {
      if (position) *position = pos;
      // Points into the constant table, so the row stays valid for the whole run and nobody frees
      // it.
      return &e;
    }
  }
  // Zero is free to mean "not found" because a hit is counted before it is compared and so is at
  // least 1.
  if (position) *position = 0;
  return nullptr;
}

}  // namespace

namespace orv::engine {

// Hands out the table itself, not a copy; the caller must not free it. The count covers all three
// kinds together, so a caller that wants one kind has to filter by Kind, as Find does. A null
// count is accepted.
const TEngineCodeEntry* EngineCodeTable(int* count) {
  if (count) *count = static_cast<int>(std::size(kTable));
  return kTable;
}

}  // namespace orv::engine

// An empty result has two causes that the caller cannot tell apart by emptiness: the code has no
// error row, or its row has an empty text, as with DWR_ERR_WRITE and DWR_ERR_DATAREAD. A status or
// question code also gives an empty text here, because only error rows are searched.
QString GetErrorText(std::int32_t code) {
  const TEngineCodeEntry* e = Find(code, TEngineCodeKind::Error, nullptr);
  return e ? QString::fromUtf8(e->Text) : QString();
}

// Returns the raw format, for example "Writing track %d of %d track(s)" for code 17; filling in
// the values is left to the caller. Code 22 has a row with an empty text and code 25 has no row,
// and both come back empty.
QString GetStatusText(std::int32_t code) {
  const TEngineCodeEntry* e = Find(code, TEngineCodeKind::Status, nullptr);
  return e ? QString::fromUtf8(e->Text) : QString();
}

// Both output pointers are optional, and those given are overwritten even when the code is
// unknown, so no earlier text survives a miss. Code 1020 is the twelfth question row and returns
// 12. Caption can be converted without a null check because every question row has one.
int GetQueryText(std::int32_t code, QString* text, QString* caption) {
  int pos = 0;
  const TEngineCodeEntry* e = Find(code, TEngineCodeKind::Question, &pos);
  if (text) *text = e ? QString::fromUtf8(e->Text) : QString();
  if (caption) *caption = e ? QString::fromUtf8(e->Caption) : QString();
  return pos;
}

// The upper 16 bits choose the group and the lower 16 are added to its base: 0xC0010004 becomes
// 11004 and 0xC0030008 becomes 10008. The two result ranges stay apart only while the lower part
// of a 0xC003 code is below 1000, since 0xC00303E8 would give 11000, the same as DWR_ERR_INIT. The
// codes in the table go no higher than 8.
std::int32_t AutomationCode(std::int32_t code) {
  // Error codes have the top bit set and are therefore negative as signed numbers; the unsigned
  // copy lets the mask and the comparisons work on the plain bit pattern.
  std::uint32_t u = static_cast<std::uint32_t>(code);
  if ((u & 0xFFFF0000u) == 0xC0010000u) return 11000 + static_cast<std::int32_t>(u & 0xFFFF);
  if ((u & 0xFFFF0000u) == 0xC0030000u) return 10000 + static_cast<std::int32_t>(u & 0xFFFF);
  // Status and question codes arrive here, and so do the 0xC002 and 0xC004 errors, which stay
  // negative: DWR_ERR_DATAREAD is passed on as -1073610752.
  return code;
}
