/*
 * Lets the user choose how a copy goes on, with a checkable track list for copying only some
 * tracks. Setup stores the disc figures and fills the list; from then on changes of a check mark
 * or a radio button go to UpdateSelection, which adds up the checked tracks and sets the label and
 * the OK button. Choice and Checked give the result after the dialog closes. Rows and FTracks
 * share their index, so the list must keep Setup's order.
 */
#include "copier/ui/TrackSelDlg.h"

#include <QEvent>
#include <QPushButton>

#include "base/tools/PathUtil.h"
#include "copier/ui/CopyDisplays.h"
#include "ui_TrackSelDlg.h"

TTrackSelDlg::TTrackSelDlg(QWidget* parent) : QDialog(parent), FUi(std::make_unique<Ui::TTrackSelDlg>()) {
  FUi->setupUi(this);
  setFixedSize(302, 352);
  FUi->lvTrackSel->setColumnWidth(0, 150);
  FUi->lvTrackSel->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  FUi->lvTrackSel->installEventFilter(this);
  connect(FUi->lvTrackSel, &QTreeWidget::itemChanged, this, [this] { UpdateSelection(); });
  for (QRadioButton* r : {FUi->rbNewMedia, FUi->rbIgnore, FUi->rbTruncate, FUi->rbSelect})
    connect(r, &QRadioButton::clicked, this, [this] { UpdateSelection(); });
  connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TTrackSelDlg::~TTrackSelDlg() = default;

bool TTrackSelDlg::eventFilter(QObject* watched, QEvent* event) {
  // Entering the list counts as choosing tracks. setChecked does not emit clicked, so
  // UpdateSelection is called by hand.
  if (watched == FUi->lvTrackSel && event->type() == QEvent::FocusIn) {
    FUi->rbSelect->setChecked(true);
    UpdateSelection();
  }
  return QDialog::eventFilter(watched, event);
}

void TTrackSelDlg::Setup(const std::vector<TTrackRow>& tracks, std::int32_t requiredSectors, std::int32_t freeSectors,
                         bool recorderGapFlag, int writeMethod) {
  FRequired = requiredSectors;
  FFree = freeSectors;
  FGapFlag = recorderGapFlag;
  FWriteMethod = writeMethod;
  FTracks = tracks;
  // Each setCheckState, setText and setIcon on a row emits itemChanged; the flag keeps
  // UpdateSelection from running on a half-filled list.
  FFilling = true;
  FUi->lvTrackSel->clear();
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TTrackRow& t = tracks[i];
    auto* row = new QTreeWidgetItem(FUi->lvTrackSel);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, t.Skip ? Qt::Unchecked : Qt::Checked);
    row->setText(0, QStringLiteral("Track %1").arg(i + 1));
    const std::int64_t sectors = std::int64_t{t.Pregap} + t.Length + t.Postgap;
    if (t.TrackKind == 1) {
      row->setIcon(0, orv::copier::DeviceImage(orv::copier::diReader, true));
      // 75 sectors make a second and 4500 a minute: 16,275 sectors show as 3:37.
      row->setText(1, QStringLiteral("%1:%2").arg(sectors / 4500).arg((sectors / 75) % 60, 2, 10, QLatin1Char('0')));
    } else {
      row->setIcon(0, orv::copier::DeviceImage(orv::copier::diHardDisk, false));
      row->setText(1, QString::fromStdString(SizeToText(sectors * t.SectorSize)));
    }
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  FFilling = false;
  UpdateSelection();
}

void TTrackSelDlg::UpdateSelection() {
  if (FFilling) return;
  std::int64_t sum = 0, bytes = 0;
  int count = 0;
  bool audio = false, data = false;
  for (int i = 0; i < FUi->lvTrackSel->topLevelItemCount() && i < static_cast<int>(FTracks.size()); ++i) {
    if (FUi->lvTrackSel->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
    const TTrackRow& t = FTracks[static_cast<std::size_t>(i)];
    // The tail depends on the write method: for 10,000 sectors with a pregap of 150 and no
    // postgap, a nonzero method counts 10,150, method 0 counts 10,152 with the gap flag and 10,302
    // without it.
    const std::int32_t tail = FWriteMethod != 0 ? t.Postgap : FGapFlag ? t.Postgap + 2 : 152;
    sum += std::int64_t{t.Length} + t.Pregap + tail;
    bytes += (std::int64_t{t.Pregap} + t.Length + t.Postgap) * t.SectorSize;
    ++count;
    (t.TrackKind == 1 ? audio : data) = true;
  }
  FSelectedSectors = static_cast<std::int32_t>(sum);
  if (audio && !data)
    FUi->lblTrackSel->setText(QStringLiteral("%1 Tracks: %2:%3 Minutes")
                                  .arg(count)
                                  .arg(sum / 4500)
                                  .arg((sum / 75) % 60, 2, 10, QLatin1Char('0')));
  else
    FUi->lblTrackSel->setText(QString::fromStdString(SizeToText(bytes)));
  // The selection must fit the disc that is in the recorder: its free sectors, not the size the
  // whole copy needs.
  bool ok = count > 0 && FSelectedSectors <= FFree;
  // The check marks matter only for rbSelect; the other choices keep OK enabled even when nothing
  // is checked or the tracks do not fit.
  if (!ok && !FUi->rbSelect->isChecked()) ok = true;
  FUi->btnOK->setEnabled(ok);
}

TTrackSelDlg::TChoice TTrackSelDlg::Choice() const {
  if (FUi->rbIgnore->isChecked()) return tcIgnore;
  if (FUi->rbTruncate->isChecked()) return tcTruncate;
  if (FUi->rbSelect->isChecked()) return tcSelect;
  return tcNewMedia;
}

// Element i belongs to the i-th track passed to Setup, whatever Choice returns.
std::vector<bool> TTrackSelDlg::Checked() const {
  std::vector<bool> out;
  for (int i = 0; i < FUi->lvTrackSel->topLevelItemCount(); ++i)
    out.push_back(FUi->lvTrackSel->topLevelItem(i)->checkState(0) == Qt::Checked);
  return out;
}
