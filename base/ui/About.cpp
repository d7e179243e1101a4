/*
 * Shows the about box and a label that acts as a web link. TAboutDlg builds its widgets in the
 * constructor and starts with an empty module list, which the caller fills through AddModuleInfo;
 * that passes each version through VersionText. TWebLink handles the mouse: a left click either
 * emits clicked() or goes to OpenWebAddress, which decides what reaches the desktop.
 */
#include "base/ui/About.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/ui/BoxService.h"
#include "base/ui/MsgBoxes.h"
#include "platform/registry/RegistryQt.h"
#include "platform/win/Paths.h"

TWebLink::TWebLink(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Copied once at creation, so a font given to the label later does not change HoverFont.
  HoverFont = font();
  HoverFont.setUnderline(true);
}

bool TWebLink::OpenWebAddress(const QString& url) {
  // StrictMode makes malformed text invalid instead of repairing it. A valid URL can still lack a
  // host, so that is tested as well.
  const QUrl u(url, QUrl::StrictMode);
  const QString scheme = u.scheme().toLower();
  if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
    return false;
  return QDesktopServices::openUrl(u);
}

void TWebLink::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  if (URL.isEmpty()) {
    emit clicked();
    return;
  }
  if (!OpenWebAddress(URL))
    MessageBoxCentered(window(), QStringLiteral("\"%1\" is no web address (http or https) and is not opened.").arg(URL),
                       QString(), MB_OK | MB_ICONERROR);
}

void TWebLink::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  // Without the FHovering test a second enter would save HoverFont as the normal font, and leaving
  // would no longer take the underline away. While a widget grabs the mouse the look stays as it
  // is.
  if (FHovering || !isEnabled() || QWidget::mouseGrabber()) return;
  FHovering = true;
  FSavedFont = font();
  setFont(HoverFont);
}

void TWebLink::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  // isEnabled() is not asked here: a label disabled while hovered still gets its font back.
  if (!FHovering) return;
  FHovering = false;
  setFont(FSavedFont);
}

TAboutDlg::TAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TAboutDlg"));
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  imgAppIcon = new QLabel(this);
  imgAppIcon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  head->addWidget(imgAppIcon);
  auto* texts = new QVBoxLayout;
  lblAppTitle = new QLabel(ApplicationTitle(), this);
  QFont big = lblAppTitle->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  lblAppTitle->setFont(big);
  texts->addWidget(lblAppTitle);
  QString oem;
  {
    // oem stays empty when the key or the value is missing, and the label below is then blank.
    TQtRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\ORV")) && reg.ValueExists(QStringLiteral("OEMString")))
      oem = reg.ReadString(QStringLiteral("OEMString"));
  }
  lblOEMString = new QLabel(oem, this);
  texts->addWidget(lblOEMString);
  texts->addWidget(new QLabel(QStringLiteral("Disc-writing suite for Linux on virtual and real drives."), this));
  Label2 = new TWebLink(this);
  Label2->URL = QStringLiteral("https://orv.example.org/");
  Label2->setText(Label2->URL);
  Label2->setToolTip(Label2->URL);
  texts->addWidget(Label2);
  head->addLayout(texts, 1);
  layout->addLayout(head);
  lvModules = new QTreeWidget(this);
  lvModules->setObjectName(QStringLiteral("lvModules"));
  lvModules->setHeaderLabels({QStringLiteral("Module"), QStringLiteral("Version"), QStringLiteral("Date"), QStringLiteral("Path")});
  lvModules->setRootIsDecorated(false);
  lvModules->header()->setSectionsClickable(false);
  lvModules->setColumnWidth(0, 110);
  lvModules->setColumnWidth(1, 55);
  lvModules->setColumnWidth(2, 80);
  layout->addWidget(lvModules, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(520, 360);
}

QString TAboutDlg::VersionText(const QString& dotted) {
  const QStringList parts = dotted.split(QLatin1Char('.'));
  // An empty text splits into one part, so a module without a version gets an empty cell.
  if (parts.size() != 4) return QString();
  int n[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    n[i] = parts[i].toInt(&ok);
    if (!ok || n[i] < 0 || n[i] > 0xFFFF) return QString();
  }
  return QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3], 2, 10, QLatin1Char('0'));
}

void TAboutDlg::AddModuleInfo(const QString& fileName, const QString& displayName, const QString& version) {
  QString path = fileName;
  if (!QFileInfo(fileName).isAbsolute()) {
    // Cleared so that a name found in none of the folders ends as an empty path and gets no row.
    path.clear();
    for (const QString& dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib"),
                               QString::fromStdString(orv::paths::ProgramDir()),
                               QString::fromStdString(orv::paths::ProgramLibraryDir())}) {
      const QString candidate = QDir(dir).filePath(fileName);
      if (QFileInfo(candidate).isFile()) path = candidate;  // later folders (the program's) win
    }
  }
  const QFileInfo fi(path);
  // Tested before the item is made, because an item constructed on the tree is in the list at
  // once.
  if (path.isEmpty() || !fi.isFile()) return;
  auto* row = new QTreeWidgetItem(lvModules);
  row->setText(0, displayName);
  // The file's own small icon as the desktop shows it (its type's, else a file's).
  row->setIcon(0, QFileIconProvider().icon(fi));
  row->setText(1, VersionText(version));
  row->setText(2, QLocale().toString(fi.lastModified().date(), QLocale::ShortFormat));
  row->setText(3, fi.absolutePath() + QLatin1Char('/'));
  // Version and date whole, however wide the locale writes them.
  for (int column : {1, 2}) {
    // Leaves 16 pixels of room. The columns only grow here: a text 60 wide moves column 1 from 55
    // to 76, and a shorter one later leaves it there.
    const int width = lvModules->fontMetrics().horizontalAdvance(row->text(column)) + 16;
    if (width > lvModules->columnWidth(column)) lvModules->setColumnWidth(column, width);
  }
}
