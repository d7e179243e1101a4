/*
 * Turns format codes into UDF revisions and user messages, and supplies the product name.
 */
#include "packetwriting/ui/QmDrive.h"

#include <QObject>

#include "packetwriting/QmTools.h"

namespace qm {

// The revision is written in hex digits, so 0x0201 is 2.01; choice 1 and unknown codes both give
// 1.50.
uint16_t UdfRevisionOfChoice(int code) {
  switch (code) {
    case 0: return 0x0102;
    case 2: return 0x0200;
    case 3: return 0x0201;
    default: return 0x0150;
  }
}

QString FormatFailureText(int code, const QString& letter) {
  switch (code) {
    case kFormatNoMedium: return QObject::tr("No disc inserted.");
    case kFormatFailed260:
      return QObject::tr("Another disc operation runs on drive %1:. The medium was not formatted.").arg(letter);
    default: return QObject::tr("An error occured while formatting the medium.");
  }
}

QString ProductName() { return QString::fromStdString(orv::qm::ProductName()); }

}  // namespace qm
