/*
 * Asks whether files or folders being added may replace ones of the same name, with a single
 * dialog form that serves both questions. The buttons close the form with their own result codes,
 * exec() hands the code back, and anything else becomes owCancel before a caller sees it. The file
 * question fills in text and icon for both sides; the folder question hides those parts and
 * rewords the labels. The "only newer" tick is not part of the result, so a caller has to read it
 * from the form.
 */
#include "project/ui/OverwriteDlgs.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>
#include <QStyle>

#include "base/textcodec/TextCodec.h"
#include "base/tools/DateTime.h"
#include "base/tools/PathUtil.h"
#include "ui_OverwriteFilesDlg.h"

namespace {

// The generic icon is fetched first so that a file type without its own icon still shows one; the
// style's standard icon is the last resort. For a folder the name plays no part.
QPixmap LargeIcon(const QWidget* w, const QString& name, bool folder) {
  QPixmap icon = QFileIconProvider().icon(folder ? QFileIconProvider::Folder : QFileIconProvider::File).pixmap(32, 32);
  if (!folder) {
    const QPixmap typed = QFileIconProvider().icon(QFileInfo(name)).pixmap(32, 32);
    if (!typed.isNull()) icon = typed;
  }
  if (icon.isNull()) icon = w->style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon).pixmap(32, 32);
  return icon;
}

}  // namespace

TOverwriteFilesDlg::TOverwriteFilesDlg(bool singleItem, QWidget* parent)
    : QDialog(parent), FUi(std::make_unique<Ui::TOverwriteFilesDlg>()) {
  FUi->setupUi(this);
  connect(FUi->btnYes, &QPushButton::clicked, this, [this] { done(owYes); });
  connect(FUi->btnNo, &QPushButton::clicked, this, [this] { done(owNo); });
  connect(FUi->btnAll, &QPushButton::clicked, this, [this] { done(owAll); });
  connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { done(owCancel); });
  // Escape or the window's close box still ends the dialog with 0, which Execute turns into
  // owCancel, so callers can get that result although the Cancel button is hidden.
  if (singleItem) {
    FUi->cbOnlyNewer->hide();
    FUi->btnAll->hide();
    FUi->btnCancel->hide();
  }
}

TOverwriteFilesDlg::~TOverwriteFilesDlg() = default;

QString TOverwriteFilesDlg::FileDescription(const orv::project::TOverwriteSide& side) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(side.Date, y, mo, d, h, mi, s, ms);
  const QLocale locale;
  // Date and time follow the default locale, so the text differs between systems and should not be
  // parsed.
  const QString when = locale.toString(QDate(y, mo, d), QLocale::ShortFormat) + QStringLiteral(", ") +
                       locale.toString(QTime(h, mi, s), QLocale::LongFormat);
  return orv::text::TextFromFile(side.Name) + QLatin1Char('\n') +
         QStringLiteral("%1\nchanged %2").arg(QString::fromStdString(SizeToText(side.Size)), when);
}

int TOverwriteFilesDlg::Execute(const orv::project::TOverwriteSide& existing, const orv::project::TOverwriteSide& added) {
  FUi->lblText->setText(QStringLiteral("This folder contains a file named \"%1\".")
                            .arg(QFileInfo(orv::text::TextFromFile(existing.Name)).fileName()));
  FUi->lblExisting->setText(FileDescription(existing));
  FUi->lblNew->setText(FileDescription(added));
  FUi->imgExisting->setPixmap(LargeIcon(this, orv::text::TextFromFile(existing.Name), existing.IsFolder));
  FUi->imgNew->setPixmap(LargeIcon(this, orv::text::TextFromFile(added.Name), added.IsFolder));
  const int result = exec();
  // A dialog closed without a button returns 0, which becomes 3 here; 6, 7 and 8 pass unchanged.
  return result == owYes || result == owNo || result == owAll ? result : owCancel;
}

int AskOverwriteFolder(const QString& name, QWidget* owner) {
  TOverwriteFilesDlg dlg(false, owner);
  dlg.setWindowTitle(QStringLiteral("Confirm Folder Overwrite"));
  dlg.ui()->lblText->setText(QStringLiteral("This folder contains a folder named \"%1\".").arg(name));
  dlg.ui()->lblReplace->setText(QStringLiteral("Replace existing files?"));
  for (QWidget* w : {static_cast<QWidget*>(dlg.ui()->lblWith), static_cast<QWidget*>(dlg.ui()->cbOnlyNewer),
                     static_cast<QWidget*>(dlg.ui()->imgExisting), static_cast<QWidget*>(dlg.ui()->lblExisting),
                     static_cast<QWidget*>(dlg.ui()->imgNew), static_cast<QWidget*>(dlg.ui()->lblNew)})
    w->hide();
  // Fits the window to the widgets still visible, now that the file parts are hidden.
  dlg.adjustSize();
  const int result = dlg.exec();
  return result == owYes || result == owNo || result == owAll ? result : owCancel;
}
