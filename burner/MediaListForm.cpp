/*
 * Shows a read-only dialog table of the disc media recorded in the machine-wide registry, one row
 * per subkey of the media key. The constructor builds only the empty table, its explanatory label
 * and the Close button. The rows come from the registry when the dialog receives a show event, so
 * a later showing picks up changed entries. Value reads go through a helper that turns a missing
 * or unreadable value into an empty cell, and lengths are formatted from sector counts.
 */
#include "burner/MediaListForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/ui/TaskWindows.h"
#include "device/dialogs/DeviceQueryDlgs.h"
#include "platform/registry/RegistryQt.h"

namespace {
const QString kMediaKey = QStringLiteral("Software\\Orv\\VUVUdo\\Media");

// A value of the wrong type shows as empty rather than hiding the medium.
template <class F>
QString ReadOrEmpty(TQtRegistry& reg, const QString& name, F read) {
  // The reader runs only when the value exists, and its formatting happens inside the try as well,
  // so a failure costs one cell and the row's other columns still fill.
  try {
    return reg.ValueExists(name) ? read() : QString();
  } catch (const std::exception&) {
    return QString();
  }
}
}  // namespace

QString MediaListLengthText(std::int32_t sectors) {
  // 75 sectors make a second and 4500 a minute; partial seconds are dropped. For example, 336050
  // gives 74 minutes and 4480 % 60 = 40 seconds, so "74:40" followed by the sector count in
  // brackets.
  return QStringLiteral("%1:%2 (%3)")
      .arg(sectors / 4500)
      .arg((sectors / 75) % 60, 2, 10, QLatin1Char('0'))
      .arg(GroupedNumber(sectors));
}

TMediaListForm::TMediaListForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MediaListForm"));
  setWindowTitle(QStringLiteral("Media List"));
  auto* lay = new QVBoxLayout(this);
  lvMedia = new QTreeWidget(this);
  lvMedia->setObjectName(QStringLiteral("lvMedia"));
  lvMedia->setRootIsDecorated(false);
  lvMedia->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvMedia->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvMedia->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvMedia->header()->setSectionsClickable(false);
  lvMedia->setHeaderLabels({QStringLiteral("Media name"), QStringLiteral("Manufacturer"), QStringLiteral("Reported Length"),
                            QStringLiteral("Tested Length")});
  const int widths[] = {120, 180, 120, 120};
  for (int i = 0; i < 4; ++i) lvMedia->setColumnWidth(i, widths[i]);
  for (int i : {2, 3}) lvMedia->headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
  lvMedia->setMinimumSize(560, 220);
  lay->addWidget(lvMedia, 1);
  lblText = new QLabel(QStringLiteral("The following discs are recognized automatically with a recorder using DirectWrite. You can "
                                      "select the command 'Determine capacity' in the local menu of a recorder if the disc you "
                                      "are using is not listed here."),
                       this);
  lblText->setWordWrap(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblText, 1);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  connect(btnClose, &QPushButton::clicked, this, [this] { done(1); });
  bottom->addWidget(btnClose, 0, Qt::AlignBottom);
  lay->addLayout(bottom);
  orv::ui::CenterOnScreen(this);
}

void TMediaListForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TMediaListForm::FormShow() {
  lvMedia->setUpdatesEnabled(false);
  lvMedia->clear();
  TQtRegistry reg(HKEY_LOCAL_MACHINE);
  QStringList names;
  // If the key cannot be opened, the name list stays empty and the table is shown without rows.
  if (reg.OpenKeyReadOnly(kMediaKey)) names = reg.GetKeyNames();
  reg.CloseKey();
  for (const QString& name : names) {
    TQtRegistry sub(HKEY_LOCAL_MACHINE);
    if (!sub.OpenKeyReadOnly(kMediaKey + QLatin1Char('\\') + name)) continue;  // gone meanwhile
    auto* item = new QTreeWidgetItem(lvMedia);
    // Runs on through both loops, so the order of the value names must match the header labels.
    int column = 0;
    for (const QString& value : {QStringLiteral("Model"), QStringLiteral("Manufacturer")})
      item->setText(column++, ReadOrEmpty(sub, value, [&] { return sub.ReadString(value); }));
    for (const QString& value : {QStringLiteral("Length"), QStringLiteral("DeterminedLength")}) {
      item->setText(column, ReadOrEmpty(sub, value, [&] { return MediaListLengthText(sub.ReadInteger(value)); }));
      // Advances only here, because the text and its alignment must go to the same column.
      item->setTextAlignment(column++, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  lvMedia->setUpdatesEnabled(true);
}
