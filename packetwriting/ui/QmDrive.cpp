#include "packetwriting/ui/QmDrive.h"

namespace qm {

namespace {
QString& Product() {
  static QString name = QStringLiteral("Quillmark");
  return name;
}
}  // namespace

uint16_t UdfRevisionOfChoice(int code) {
  switch (code) {
    case 0: return 0x0102;
    case 2: return 0x0200;
    case 3: return 0x0201;
    default: return 0x0150;
  }
}

QString ProductName() { return Product(); }

void SetProductName(const QString& name) {
  if (!name.isEmpty()) Product() = name;
}

}  // namespace qm
