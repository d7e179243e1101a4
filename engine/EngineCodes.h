// The writing engine's codes and texts: errors (0xC001nnnn preparation and device, 0xC002nnnn data
// reading, 0xC003nnnn writing, 0xC0040001 a track kind that cannot be verified), status codes
// (0-110) and question codes (1000-1020), in one table. Status and question numbers equal the
// automation enumeration StatusMessagesType; automation clients receive 0xC001nnnn as 11000 + nnnn
// and 0xC003nnnn as 10000 + nnnn (AutomationCode).
#pragma once

#include <QString>

#include <cstdint>

constexpr std::int32_t EngineCode(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Errors.
constexpr std::int32_t DWR_ERR_DATAREAD = EngineCode(0xC0020000u);  // the reader's own message
constexpr std::int32_t DWR_ERR_INIT = EngineCode(0xC0010000u);
constexpr std::int32_t DWR_ERR_GETCDRINFO = EngineCode(0xC0010001u);
constexpr std::int32_t DWR_ERR_INITCDR = EngineCode(0xC0010002u);
constexpr std::int32_t DWR_ERR_TRACKINFO = EngineCode(0xC0010003u);
constexpr std::int32_t DWR_ERR_DISC_UNUSEABLE = EngineCode(0xC0010004u);
constexpr std::int32_t DWR_ERR_SECTORMODE_NOT_SUPPORTED = EngineCode(0xC0010005u);
constexpr std::int32_t DWR_ERR_WRITEMODE_NOT_SUPPORTED = EngineCode(0xC0010006u);
constexpr std::int32_t DWR_ERR_MEDIUMCHANGE_FAIL = EngineCode(0xC0010007u);
constexpr std::int32_t DWR_ERR_WRITE = EngineCode(0xC0030000u);
constexpr std::int32_t DWR_ERR_LEADIN = EngineCode(0xC0030001u);
constexpr std::int32_t DWR_ERR_LEADOUT = EngineCode(0xC0030002u);
constexpr std::int32_t DWR_ERR_SENDCUESHEET = EngineCode(0xC0030003u);
constexpr std::int32_t DWR_ERR_SETTRACK = EngineCode(0xC0030004u);
constexpr std::int32_t DWR_ERR_PREGAP = EngineCode(0xC0030005u);
constexpr std::int32_t DWR_ERR_POSTGAP = EngineCode(0xC0030006u);
constexpr std::int32_t DWR_ERR_FINISHTRACK = EngineCode(0xC0030007u);
constexpr std::int32_t DWR_ERR_WRITE_SRB = EngineCode(0xC0030008u);
constexpr std::int32_t DWR_ERR_VERIFY_TRACKKIND = EngineCode(0xC0040001u);  // no text

// Status codes.
enum : std::int32_t {
  DWR_STAT_NONE = 0,
  DWR_STAT_PREPAREWRITING = 1,
  DWR_STAT_CHANGINGMEDIA = 2,
  DWR_STAT_WRITINGSIMULATED = 3,
  DWR_STAT_WRITING = 4,
  DWR_STAT_CACHINGDATA = 5,
  DWR_STAT_READDEST_CDINFO = 6,
  DWR_STAT_VERIFYTRACK = 7,
  DWR_STAT_MISMATCH_START = 8,
  DWR_STAT_MISMATCH_END = 9,
  DWR_STAT_READERROR = 10,
  DWR_STAT_PROGRESS_SECTOR = 11,
  DWR_STAT_VERIFYSTART = 12,
  DWR_STAT_CREATINGTOC = 13,
  DWR_STAT_WRITE_LEADOUT = 14,
  DWR_STAT_WRITE_SESSION = 15,
  DWR_STAT_RESETDEVICE = 16,
  DWR_STAT_WRITINGTRACK = 17,
  DWR_STAT_STARTTRACK = 18,
  DWR_STAT_FINISHTRACK = 19,
  DWR_STAT_CANCELING = 20,
  DWR_STAT_TRACKPROGRESS = 21,
  DWR_STAT_INITIALIZE = 22,
  DWR_STAT_MOVEMEDIA = 23,
  DWR_STAT_DISCSCREATED = 24,
  DWR_STAT_WRITEPROCESSEND = 25,
  DWR_STAT_ERRORDETAILS = 26,
  DWR_STAT_SIMULATION_CANCELED = 27,
  DWR_STAT_SIMULATION_FAILED = 28,
  DWR_STAT_SIMULATION_SUCCESS = 29,
  DWR_STAT_COLLECTING_SMALLFILES = 30,
  DWR_STAT_SAVINGFILEIMAGE = 31,
  DWR_STAT_PREPARING_DATATRACK_VIRUSCHECK = 32,
  DWR_STAT_PREPARING_DATATRACK = 33,
  DWR_STAT_TIMEREMAINING_MS = 34,
  DWR_STAT_SAVINGFILES = 40,
  DWR_STAT_PROCESSFOLDER = 41,
  DWR_STAT_IMAGESAVED = 42,
  DWR_STAT_MSIMPORT_CHECKDISC = 43,
  DWR_STAT_MSIMPORT_DONE = 44,
  DWR_STAT_READDATAINIT = 100,
  DWR_STAT_READING = 101,
  DWR_STAT_READINGTRACK = 102,
  DWR_STAT_READPROGRESS = 103,
  DWR_STAT_TIMEREMAINING = 104,
  DWR_STAT_TRACKPROGRESS_RATE = 106,
  DWR_STAT_COMPRESSINGTRACK = 107,
  DWR_STAT_TRACKREADCOMPLETE = 110,
};

// Question codes.
enum : std::int32_t {
  DWR_REQ_NEEDBLANKDISC = 1000,
  DWR_REQ_CONFIRMMEDIUMOVERWRITE = 1001,
  DWR_REQ_NEEDDESTINATIONDISC = 1002,
  DWR_REQ_CANCELED_SIMULATION = 1003,
  DWR_REQ_FINISHED_SIMULATION = 1004,
  DWR_REQ_WRITEERROR = 1005,
  DWR_REQ_WRITEERROR_WITHLOG = 1006,
  DWR_REQ_WRITESUCCESS = 1007,
  DWR_REQ_WRITESUCCESS_WITHLOG = 1008,
  DWR_REQ_SIMULATION_FAILED = 1009,
  DWR_REQ_SIMULATION_FAILED_WITHLOG = 1010,
  DWR_REQ_IMAGE_CREATED = 1020,
};

enum class TEngineCodeKind { Error, Status, Question };

// One entry of the code table: code, kind, automation name ("" when it has none), text (a format
// of the Format dialect, "" when empty) and, for questions, the caption.
struct TEngineCodeEntry {
  std::int32_t Code;
  TEngineCodeKind Kind;
  const char* Name;
  const char* Text;
  const char* Caption;
};

namespace orv::engine {

// The whole table: errors, status texts and questions, each kind in its lookup order.
const TEngineCodeEntry* EngineCodeTable(int* count);

// Enumerator constants that have no text (25, 34, 40, 42, 43, 44) are not in the table.

}  // namespace orv::engine

// The first entry's text of an error or status code, or an empty text.
QString GetErrorText(std::int32_t code);
QString GetStatusText(std::int32_t code);
// Text and caption of a question; returns the entry's 1-based position among the questions, 0
// when the code is unknown (text and caption are then empty).
int GetQueryText(std::int32_t code, QString* text, QString* caption);

// The code an automation client receives: 0xC001nnnn -> 11000 + nnnn, 0xC003nnnn -> 10000 + nnnn,
// every other code unchanged.
std::int32_t AutomationCode(std::int32_t code);
