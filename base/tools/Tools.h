// Small services shared by the disc programs: the user-abort and disc-read exceptions, duration
// and time texts, byte-order swaps, rounded-up division and the changer-exclusivity mutex.
// The registered temporary files are in base/TempFiles.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/vcl/Exception.h"

// A user abort ("Operation Aborted."). Derives from EAbort, so message boxes never show it.
class EUserBreak : public EAbort {
 public:
  using EAbort::EAbort;
};

// A failure to read sectors of a disc ("Error reading %d sectors from position %d in track %d").
class ECDReadError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EUserBreak "Operation Aborted.".
[[noreturn]] void RaiseUserBreak();

// Up to 1000 ms an empty text; to 61000 ms "%d Seconds" (rounded to tens of seconds, ties to
// even); above, "%d Minutes" (rounded the same way).
std::string MillisecondsToText(std::int64_t milliseconds);
// "%d:%.2d" of minutes and seconds; WithFrames appends ":%.2d" of the frames (75 a second).
std::string SectorsToTimeText(std::int32_t sectors, bool withFrames);
// Each byte as two upper-case hexadecimal digits, separated by blanks.
std::string BytesToHexText(const void* bytes, std::size_t count);

// A div B, plus 1 when there is a remainder (non-negative operands, B > 0).
std::int32_t DivCeil(std::int32_t a, std::int32_t b);
std::int64_t DivCeil64(std::int64_t a, std::int64_t b);

std::uint32_t SwapLong(std::uint32_t v);
std::uint16_t SwapWord(std::uint16_t v);
// Swaps the two bytes of each of the ByteCount / 2 words in place; a trailing odd byte stays.
void SwapWordArray(void* buffer, std::size_t byteCount);

// Called by the hardware-access binding after the library was initialised. ChangerCount is the
// number of changers of its changer list, -1 when there is no list. With at least one changer it
// takes the mutex "ORV_JUKEBOX_APP" for the rest of the program (once; a reload keeps it). When
// another program holds it, raises Exception "Another application that uses jukeboxes is
// active.\nShutdown the other application and restart this application."; the caller shows it
// and ends the program.
void CheckJukeboxMutex(int changerCount);
// Lets the mutex go, as the program's end does (tests start each case from a program that
// holds none).
void ReleaseJukeboxMutex();
