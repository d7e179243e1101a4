// The control records of a video project (INFO and ENTRIES of a Video CD 1.1, Video CD 2.0 or
// Super Video CD) and the folder tree of the disc's data track they are written into.
#pragma once

#include "authoring/core/VideoCD.h"

#include <QString>

// The names on the disc of a project's kind.
struct TVcdNames {
  QString ControlFolder;  // "VCD" or "SVCD"
  QString Extension;      // ".VCD" or ".SVD"
  QString MpegFolder;     // "MPEGAV" or "MPEG2"
  QString OtherFolder;    // "CDI" or "SEGMENT"
};
TVcdNames VcdNames(const TVideoCD& project);
// The disc name of video n (from 1): "AVSEQ01.dat" ... "AVSEQ10.dat", ".MPG" on a Super Video CD.
QString VideoDiscFileName(const TVideoCD& project, int n);

// Fill the project's InfoRecord and EntriesRecord.
void BuildVcdControlRecords(TVideoCD& project);
void BuildSvcdControlRecords(TVideoCD& project);
// The first entry's frame count (with the 150-frame offset) and each next one's.
std::int32_t FirstEntryFrames(const TVideoCD& project);

// Creates the folder (and the tree the project's flags ask for) and writes the two records into
// the control folder; a folder that cannot be made or a file that cannot be written raises
// EControlFileError. A Super Video CD also gets TRACKS.SVD, which its readers expect.
void WriteControlFileTree(TVideoCD& project, const QString& folder, const QString& extension);

class EControlFileError : public Exception {
 public:
  using Exception::Exception;
};
