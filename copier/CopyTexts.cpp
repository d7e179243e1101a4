#include "copier/CopyTexts.h"

#include "base/tools/Tools.h"

namespace orv::copier {

namespace {

struct TStatusToTextEntry {
  std::int32_t Code;
  const char* Text;
};
struct TQueryToTextEntry {
  std::int32_t Code;
  const char* Text;
  const char* Caption;
};

const TStatusToTextEntry kStatus[] = {
    {0, ""},
    {1, "Preparing writing..."},
    {2, "Changing Destination Media"},
    {3, "Writing disc (Simulated)"},
    {4, "Writing disc"},
    {5, "Caching data..."},
    {6, "Reading destination disc information ..."},
    {12, "Starting verification"},
    {7, "Verifying Track %d of %d"},
    {8, "Data mismatch at position %d up to..."},
    {9, "... position %d."},
    {10, "Can not read data for position %d."},
    {11, "Sector %d of %d"},
    {13, "Creating table of contents..."},
    {14, "Finishing disc..."},
    {15, "Finishing session..."},
    {16, "Resetting destination device..."},
    {17, "Writing track %d of %d track(s)"},
    {18, "Starting track %d..."},
    {19, "Finishing track %d..."},
    {20, "Canceling..."},
    {21, "%n MB of %n MB"},
    {22, ""},
    {23, "Medium from %s to %s"},
    {24, "%d Disc(s) created"},
    {27, "The simulation was canceled."},
    {28, "The Simulation was not sucessfull."},
    {29, "The simulation was successfull."},
    {102, "Reading track %d of %d"},
    {103, "%n MB of %n MB"},
    {104, "%s remaining"},
    {106, "%n MB of %n MB"},
    {107, "Compressing track %d of %d"},
    {110, ""},
    {26, "Device: %s\n%s\n\n%s"},
};

const TStatusToTextEntry kErrors[] = {
    {static_cast<std::int32_t>(0xC0020000u), ""},
    {static_cast<std::int32_t>(0xC0010000u), ""},
    {static_cast<std::int32_t>(0xC0010001u), "Information about device %s could not be retrieved."},
    {static_cast<std::int32_t>(0xC0010002u), "The device \"%s\" could not be initialized."},
    {static_cast<std::int32_t>(0xC0010003u), "Track info for track %d could not be retrieved."},
    {static_cast<std::int32_t>(0xC0010004u), "The disc in the device %s is unusable."},
    {static_cast<std::int32_t>(0xC0010005u), "Track %d can not be written using the sector mode:\n%s using the selected write method."},
    {static_cast<std::int32_t>(0xC0010006u), "Write method not supported."},
    {static_cast<std::int32_t>(0xC0010007u), "Medium from %s could not\nbe transfered to %s."},
    {static_cast<std::int32_t>(0xC0030000u), ""},
    {static_cast<std::int32_t>(0xC0030001u), "Error writing the lead in."},
    {static_cast<std::int32_t>(0xC0030002u), "Error writing the lead out."},
    {static_cast<std::int32_t>(0xC0030003u), "Error while creating the table of contents."},
    {static_cast<std::int32_t>(0xC0030004u), "Error while setting track %d."},
    {static_cast<std::int32_t>(0xC0030005u), "Error while writing pre gap for track %d."},
    {static_cast<std::int32_t>(0xC0030006u), "Error while writing post gap for track %d."},
    {static_cast<std::int32_t>(0xC0030007u), "Error finishing track."},
    {static_cast<std::int32_t>(0xC0030008u), "An error occured while writing track %d at position %d."},
};

const TQueryToTextEntry kQueries[] = {
    {1000, "Please insert a blank Disc with at least\n%s free space.\n\nPress 'Retry' after the CD is inserted.", "CD required"},
    {1001, "All data on the disc inserted in device %s will be destroyed.\n\nAre you sure you want to delete the data?", "Write Disc - %s"},
    {1002, "Please insert the destination Disc\n\nPress 'Retry' after the CD is inserted.", "CD required"},
    {1003, "The simulation was canceled.\nDo you wish to write the disc now?", "Information"},
    {1004, "The simulation was successfull.\nDo you wish to write the disc now?", "Information"},
    {1006, "The writing was not sucessfull.\nPress \"OK\" to watch the writing log.", "Information"},
    {1005, "The writing was not sucessfull.", "Information"},
    {1010, "The Simulation was not sucessfull.\nPress \"OK\" to watch the writing log.", "Information"},
    {1009, "The Simulation was not sucessfull.", "Information"},
    {1008, "Writing successfully finished.\nPress \"OK\" to watch the writing log.", "Information"},
};

QString Lookup(const TStatusToTextEntry* table, std::size_t n, std::int32_t code) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].Code == code) return QString::fromUtf8(table[i].Text);
  return QString();
}

}  // namespace

QString GetCopyStatusText(std::int32_t code) { return Lookup(kStatus, std::size(kStatus), code); }
QString GetCopyErrorText(std::int32_t code) { return Lookup(kErrors, std::size(kErrors), code); }

int GetCopyQueryText(std::int32_t code, QString& text, QString& caption) {
  int row = 0;
  for (std::size_t i = 0; i < std::size(kQueries); ++i) {
    if (kQueries[i].Code != code) continue;
    text = QString::fromUtf8(kQueries[i].Text);
    caption = QString::fromUtf8(kQueries[i].Caption);
    row = static_cast<int>(i) + 1;
  }
  return row;
}

QString CopyErrorDetails(const TWritingErrorInfo& info) {
  return QStringLiteral("Extended information:\n") + WritingErrorDetails(info);
}

QString CopyStatusArgsText(std::int32_t code, const TFormatArgs& args) {
  if (code < 0) return FormatText(GetCopyErrorText(code), args);
  if (code == 26) {
    if (!args.empty())
      if (const auto* info = std::get_if<const TWritingErrorInfo*>(&args.front()); info && *info)
        return CopyErrorDetails(**info);
    return QString();
  }
  if (code == 34) {
    std::int64_t ms = 0;
    if (!args.empty()) {
      if (const auto* v = std::get_if<std::int64_t>(&args.front())) ms = *v;
      else if (const auto* w = std::get_if<std::int32_t>(&args.front())) ms = *w;
    }
    return FormatText(GetCopyStatusText(104), {QString::fromStdString(MillisecondsToText(ms))});
  }
  if (code == 106) return FormatText(GetCopyStatusText(106) + QStringLiteral(" (%.2n KB/s)"), args);
  return FormatText(GetCopyStatusText(code), args);
}

const char* const kJobSimulationDoneText =
    "The simulation has been completed succesfully.\n\nDo you want to write the Disc now?";
const char* const kJobSimulationCanceledText = "The simulation has been canceled.\n\nDo you want to write the Disc now?";
const char* const kJobSimulationFailedText = "The simulation was not successfull.\n\nView the log for detailed information.";

QString JobBetweenCopiesText(int copy, int copies, bool verify, bool differences) {
  const char* done = differences ? "Copy number %1 of %2 copies completed sucessfully\nbut the verification showed "
                                   "differences between\nsource and destination media.\n\nView the log for further "
                                   "details."
                     : verify ? "Copy number %1 of %2 copies completed sucessfully\nand the destination device was "
                                "verified."
                              : "Copy number %1 of %2 copies completed sucessfully.";
  return QString::fromLatin1(done).arg(copy).arg(copies) +
         QStringLiteral("\n\nInsert a new disc for the next copy or\npress \"Cancel\" to abort the process.");
}

QString JobFinishedText(bool verify, bool differences) {
  if (differences)
    return QStringLiteral("The writing was finished sucessfully\nbut the verification showed differences between\n"
                          "source and destination media.\n\nView the log for further details.");
  return verify ? QStringLiteral("The writing was finished sucessfully\nand the destination device was verified.")
                : QStringLiteral("The writing was finished sucessfully.");
}

QString JobEndedText(int status) {
  switch (status) {
    case 0: return QStringLiteral("The copy job has finished successfully.");
    case 16: return QStringLiteral("The copy job has failed.");
    case 25: return QStringLiteral("The copy job could not start.");
    case 26: return QStringLiteral("The copy job was cancelled.");
    case 27: return QStringLiteral("The copy job stopped: the simulation failed.");
    case 32: return QStringLiteral("The copy job has ended: a copy was not written.");
    case 33: return QStringLiteral("The copy job has ended: the verification found differences.");
    default: return QStringLiteral("The copy job has ended (status %1).").arg(status);
  }
}

QString JobCopyFailedText(int copy, int copies) {
  if (copies > 1)
    return QStringLiteral("Copy number %1 of %2 copies did not complete sucessfully.\n\nPress \"Retry\" to write again.")
        .arg(copy)
        .arg(copies);
  return QStringLiteral("The writing was not sucessfull.\n\nPress \"Retry\" to write again.");
}

QString CopyExceptionText(const std::exception& e) {
  QString text;
  if (const auto* w = dynamic_cast<const EWritingError*>(&e); w && w->Code() != 0) {
    text = FormatText(GetCopyErrorText(w->Code()), w->Params());
    if (text.isEmpty()) text = QString::fromUtf8(e.what());
    if (w->Info().HasInfo) text += QStringLiteral("\n\r") + CopyErrorDetails(w->Info());
  } else {
    text = QString::fromUtf8(e.what());
  }
  if (!text.isEmpty() && text.back() > QLatin1Char('.')) text += QLatin1Char('.');
  return text;
}

}  // namespace orv::copier
