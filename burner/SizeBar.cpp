/*
 * Draws how full a disc is: one bar per track, a ruler below, and labels for the used size and the
 * capacity. DiscContents and ProjectContents bring a drive's disc and a project into the same
 * TSizeBarContents, which the panel hands to the box to paint. The box's Device flag tells which
 * of the two is shown, and this affects hints, the overflow limit and the labels' unit. A change
 * of project or size reaches the panel through the callbacks of its TTrackSizes object, which lead
 * to UpdateLabels.
 */
#include "burner/SizeBar.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/ui/VCDSizes.h"
#include "base/tools/DWRUtil.h"
#include "base/tools/PathUtil.h"
#include "project/PersistentData.h"
#include "project/TrackSizes.h"
#include "project/VCD.h"

namespace {
constexpr std::int64_t kUnknownTrackSectors = 20000;
constexpr std::int64_t kCDCapacity = 333000;
constexpr std::int64_t kDVDCapacity = kDVD47Sectors;

QString Grouped(double value) { return QString::fromStdString(FormatNumberN(value, 0)); }
}  // namespace

std::int64_t DiscCapacityOfType(int discType) {
  // Every DVD kind holds a DVD's capacity; DVD+RW (5) is a DVD as much as the others.
  return discType >= 3 && discType <= 7 ? kDVDCapacity : kCDCapacity;
}

TSizeBarContents DiscContents(int discType, const std::vector<TDiscTrackSize>& tracks) {
  TSizeBarContents c;
  c.Capacity = DiscCapacityOfType(discType);
  // The first track alone sets the sector size for the whole disc: 2352 if it is audio, else 2048,
  // also when there are no tracks.
  c.SectorSize = tracks.empty() ? 2048 : (tracks.front().Mode == 1 ? 2352 : 2048);
  c.LabelSectorSize = c.SectorSize;
  for (const TDiscTrackSize& t : tracks) {
    c.Tracks.push_back({t.Sectors, QString()});
    // An unknown size is -1 and would lower the total if it were added.
    if (t.Sectors >= 0) c.TotalSectors += t.Sectors;
  }
  return c;
}

TSizeBarContents ProjectContents(TTreeVCD* project) {
  TSizeBarContents c;
  if (!project) return c;
  // A project without a positive capacity is measured against a CD, so the scale never divides by
  // zero.
  c.Capacity = project->FSizeCapacity > 0 ? project->FSizeCapacity : kCDCapacity;
  c.SectorSize = 2048;
  for (std::size_t i = 0; i < project->GetTrackCount(); ++i) {
    TTreePersistentData* t = project->GetTrack(i);
    TSizeBarTrack track;
    if (t) {
      track.Sectors = t->GetTotalSectors();
      track.Hint = QString::fromStdString(t->GetInfoText());
      c.LabelSectorSize = std::max(c.LabelSectorSize, t->GetSectorSize());
      // Tracks of unknown size count nothing (they are drawn, in red, at a nominal size).
      if (track.Sectors > 0) c.TotalSectors += track.Sectors;
    }
    // A null track is added too, with its default size of -1, so that positions in Tracks match
    // the project's track numbers.
    c.Tracks.push_back(track);
  }
  return c;
}

QString SizeLabelText(int scaleUnit, std::int64_t sectors, std::int32_t sectorSize) {
  switch (scaleUnit) {
    case 1:
      return Grouped(static_cast<double>(sectors));
    case 2:
      return QString::fromStdString(SectorsToMSText(static_cast<std::int32_t>(sectors & 0xFFFFFFFF)));
    // With 333000 sectors, a sector size of 2048 gives 650.39 and so 650 MB, while 2352 gives
    // 746.93 and so 747 MB.
    default:
      // Whole megabytes, rounded: 1.99 MB reads "2 MB".
      return Grouped(std::round(static_cast<double>(sectors) * sectorSize / 1048576.0)) + QStringLiteral(" MB");
  }
}

// --- the box ----------------------------------------------------------------------------------

TVCDSizeBox::TVCDSizeBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pbVCDSize"));
  // Lets mouseMoveEvent run while no button is held, which the hints need.
  setMouseTracking(true);
  setMinimumHeight(24);
}

int TVCDSizeBox::TrackAt(int x) const {
  // Disc tracks carry no hint text, so a device's bar reports no track.
  if (!HasContents || Device || Contents.Capacity <= 0) return -1;
  const double scale = (width() - 4.0) / static_cast<double>(Contents.Capacity);
  int left = 2;
  for (std::size_t i = 0; i < Contents.Tracks.size(); ++i) {
    const std::int64_t size = Contents.Tracks[i].Sectors < 0 ? kUnknownTrackSectors : Contents.Tracks[i].Sectors;
    // Example: a width of 337 and a capacity of 333000 give 0.001 pixels per sector, so a first
    // track of 50000 sectors answers for x from 2 to 51. The next one starts at 55, and the gap
    // between them yields -1.
    const int right = left + static_cast<int>(std::lround(scale * static_cast<double>(size)));
    if (x >= left && x < right) return static_cast<int>(i);
    left = right + 3;
  }
  return -1;
}

void TVCDSizeBox::mouseMoveEvent(QMouseEvent* event) {
  const int track = TrackAt(static_cast<int>(event->position().x()));
  // Moves within one track change nothing, so a tip that is already showing is not hidden again
  // and again.
  if (track == HintTrack) return;
  HintTrack = track;
  QToolTip::hideText();
  setToolTip(track >= 0 ? Contents.Tracks[static_cast<std::size_t>(track)].Hint : QString());
}

void TVCDSizeBox::paintEvent(QPaintEvent*) {
  // Cleared before the early return, so an empty box does not keep the segments of its last
  // painting.
  Segments.clear();
  Overflow = false;
  if (!HasContents || Contents.Capacity <= 0) return;
  QPainter p(this);
  const int w = width();
  const double scale = (w - 4.0) / static_cast<double>(Contents.Capacity);
  // A disc gives up 3 pixels per track at the right edge: with 10 tracks and a width of 337 its
  // bars may reach 307, a project's 335.
  const int limit = Device ? w - 3 * static_cast<int>(Contents.Tracks.size()) : w - 2;
  int left = 2;
  const int top = 2, bottom = 8;
  for (const TSizeBarTrack& t : Contents.Tracks) {
    const bool unknown = t.Sectors < 0;
    const QColor colour = unknown ? QColor(Qt::red) : palette().color(QPalette::Highlight);
    const std::int64_t size = unknown ? kUnknownTrackSectors : t.Sectors;
    // The 2 pixels taken off here are added back for the next left edge, so the gaps do not push
    // later tracks along the ruler. At 0.001 pixels per sector, 50000 sectors run from 2 to 50 and
    // the next bar starts at 52.
    int right = left + static_cast<int>(std::lround(static_cast<double>(size) * scale)) - 2;
    if (right > limit) {
      right = w - 14;
      p.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), colour);
      Segments.push_back({left, right});
      // The overflow mark: a right-pointing triangle after the cut bar.
      QPainterPath mark;
      mark.moveTo(w - 12, top - 1);
      mark.lineTo(w - 5, (top + bottom) / 2);
      mark.lineTo(w - 12, bottom + 1);
      mark.closeSubpath();
      p.fillPath(mark, colour);
      Overflow = true;
      // Tracks after the one that overflows are not drawn, and the mark stands for them.
      break;
    }
    // A track too small for the scale still gets one pixel. Segments stores the computed right
    // edge, which can then lie left of the left one.
    p.fillRect(QRect(QPoint(left, top), QPoint(std::max(left, right), bottom)), colour);
    Segments.push_back({left, right});
    left = right + 2;
  }

  // The ruler: ticks from y 8, every 10th 6 long, every 5th 4, else 2; labels at y 14.
  QFont f = font();
  f.setPointSize(7);
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics fm(f);
  const std::int64_t capacity = Contents.Capacity;
  const std::int64_t s = Contents.SectorSize;
  std::int64_t marks = 0, labelEvery = 10;
  std::function<double(std::int64_t)> position;
  std::function<QString(std::int64_t)> label;
  // Gives the number of ticks from one caption to the next, a multiple of 10 so that captions
  // stand at long ticks. With 33 groups of ten ticks and room for 10 captions, 33 / 10 * 10 + 10
  // gives 40.
  auto every = [w, &fm](const QString& sample, std::int64_t groups) {
    const std::int64_t fit = std::max<std::int64_t>(1, w / std::max(1, fm.horizontalAdvance(sample)));
    return fit < groups ? groups / fit * 10 + 10 : 10;
  };
  if (ScaleUnit == 1) {
    marks = capacity / 10000;
    labelEvery = every(QStringLiteral("0.000.000"), capacity / 100000);
    position = [](std::int64_t b) { return static_cast<double>(b) * 10000; };
    label = [](std::int64_t b) { return Grouped(static_cast<double>(b) * 10000); };
  } else if (ScaleUnit == 2) {
    // One tick is a minute of 4500 sectors, at 75 sectors a second; a CD of 333000 sectors has 74.
    marks = capacity / 4500;
    labelEvery = every(QStringLiteral("000:00"), capacity / 45000);
    position = [](std::int64_t b) { return static_cast<double>(b) * 4500; };
    label = [](std::int64_t b) { return QStringLiteral("%1:00").arg(b); };
  } else {
    const std::int64_t megabytes = capacity * s / 1048576;
    // The megabytes that fall on about 5 pixels, which keeps ticks from crowding. At a width of
    // 337, 650 MB gives 9 and a step of 10, while a DVD's 4482 MB gives 66 and a step of 50.
    const std::int64_t m = megabytes / std::max(1, w / 5);
    const std::int64_t step = m <= 10 ? 10 : (m > 20 ? 50 : 20);
    marks = capacity * s / (step * 1048576);
    labelEvery = every(QStringLiteral("10000 MB"), marks / 10);
    // Turns megabytes back into sectors, the unit the scale expects: with 2048-byte sectors, 10 MB
    // lie at sector 5120.
    position = [step, s](std::int64_t b) { return static_cast<double>(b * step * 1048576) / static_cast<double>(s); };
    label = [step](std::int64_t b) { return QStringLiteral("%1 MB").arg(b * step); };
  }
  for (std::int64_t b = 0; b <= marks; ++b) {
    const int x = static_cast<int>(std::lround(position(b) * scale)) + 2;
    const int length = b % 10 == 0 ? 6 : (b % 5 == 0 ? 4 : 2);
    p.drawLine(x, 8, x, 8 + length);
    if (ShowCaptions && b % labelEvery == 0) {
      const QString text = label(b);
      const int lx = x - fm.horizontalAdvance(text) / 2 + 2;
      // A caption is centred on its tick and dropped if it would begin outside the widget, as the
      // one at zero does once it is 10 pixels wide or more.
      if (lx >= 0) p.drawText(lx, 14 + fm.ascent(), text);
    }
  }
}

// --- the panel --------------------------------------------------------------------------------

TVCDSizePanel::TVCDSizePanel(QWidget* parent) : QWidget(parent), FSizes(new TTrackSizes) {
  setObjectName(QStringLiteral("VCDSizePanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(0);
  auto* labels = new QHBoxLayout;
  labels->addWidget(new QLabel(QStringLiteral("Current disc size:"), this));
  VCDSizeLabel = new QLabel(this);
  VCDSizeLabel->setObjectName(QStringLiteral("VCDSizeLabel"));
  labels->addWidget(VCDSizeLabel);
  labels->addStretch(1);
  VCDMaxSizeLabel = new QLabel(this);
  VCDMaxSizeLabel->setObjectName(QStringLiteral("VCDMaxSizeLabel"));
  VCDMaxSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labels->addWidget(VCDMaxSizeLabel);
  layout->addLayout(labels);
  pbVCDSize = new TVCDSizeBox(this);
  layout->addWidget(pbVCDSize);

  SizeBoxPopup = new QMenu(this);
  SizeBoxPopup->setObjectName(QStringLiteral("SizeBoxPopup"));
  QMenu* units = SizeBoxPopup->addMenu(QStringLiteral("Scale unit"));
  // The group is exclusive by default, so choosing one unit unchecks the last. The loop index
  // doubles as the ScaleUnit value: 0 megabytes, 1 sectors, 2 time.
  auto* group = new QActionGroup(this);
  static const char* const names[] = {"MByte", "Sectors", "Time (MSF)"};
  for (int i = 0; i < 3; ++i) {
    QAction* a = units->addAction(QString::fromLatin1(names[i]));
    a->setCheckable(true);
    a->setChecked(i == 0);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { SetScaleUnit(i); });
  }
  QAction* captions = SizeBoxPopup->addAction(QStringLiteral("Captions"));
  captions->setCheckable(true);
  // Checked before the signal is connected, so building the menu does not call SetShowCaptions.
  captions->setChecked(true);
  connect(captions, &QAction::toggled, this, [this](bool on) { SetShowCaptions(on); });
  pbVCDSize->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pbVCDSize, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { SizeBoxPopup->popup(pbVCDSize->mapToGlobal(at)); });

  FSizes->OnProjectChanged = [this] { UpdateLabels(); };
  FSizes->OnSizeChanged = [this] { UpdateLabels(); };
  // Publishes this panel's object through the shared pointer; the panel still owns it.
  TrackSizes = FSizes;
  FitHeight();
}

TVCDSizePanel::~TVCDSizePanel() {
  // The shared pointer is cleared only while it still names this panel's object, so one set by
  // others meanwhile is kept.
  if (TrackSizes == FSizes) TrackSizes = nullptr;
  delete FSizes;
}

void TVCDSizePanel::FitHeight() {
  const int dpi = logicalDpiY();
  // Captions need extra room that grows with the screen's resolution: 32 pixels in all at 96 dpi,
  // 36 at 144.
  pbVCDSize->setFixedHeight(24 + (pbVCDSize->ShowCaptions ? dpi * 8 / 96 : 0));
}

void TVCDSizePanel::SetScaleUnit(int unit) {
  pbVCDSize->ScaleUnit = unit;
  if (pbVCDSize->Device)
    pbVCDSize->update();  // a disc's labels stay in megabytes; its ruler follows the unit
  else
    UpdateLabels();
}

void TVCDSizePanel::SetShowCaptions(bool on) {
  pbVCDSize->ShowCaptions = on;
  FSizes->FShowScale = on;
  FitHeight();
  pbVCDSize->update();
}

void TVCDSizePanel::ShowDisc(int discType, const std::vector<TDiscTrackSize>& tracks) {
  // A negative type leaves the contents and the Device flag as they were; the labels are then set
  // again from those contents.
  if (discType >= 0) {
    pbVCDSize->Contents = DiscContents(discType, tracks);
    pbVCDSize->Device = true;
    pbVCDSize->HasContents = true;
  }
  const TSizeBarContents& c = pbVCDSize->Contents;
  VCDSizeLabel->setText(SizeLabelText(0, c.TotalSectors, c.SectorSize));
  VCDMaxSizeLabel->setText(SizeLabelText(0, c.Capacity, c.SectorSize));
  pbVCDSize->update();
}

void TVCDSizePanel::UpdateLabels() {
  // A disc stays on show while no project is selected. Once there is one, the code below clears
  // Device and the project takes over the box.
  if (pbVCDSize->Device && !FSizes->FProject) {
    pbVCDSize->update();
    return;
  }
  TTreeVCD* project = FSizes->FProject;
  pbVCDSize->Device = false;
  pbVCDSize->HasContents = project != nullptr;
  if (!project) {
    VCDSizeLabel->clear();
    VCDMaxSizeLabel->clear();
    pbVCDSize->update();
    return;
  }
  pbVCDSize->Contents = ProjectContents(project);
  const TSizeBarContents& c = pbVCDSize->Contents;
  // The labels count with the largest track sector size, the ruler with 2048. One track of 2352
  // makes a capacity of 333000 read 747 MB above a ruler that ends near 650.
  VCDSizeLabel->setText(SizeLabelText(pbVCDSize->ScaleUnit, c.TotalSectors, c.LabelSectorSize));
  VCDMaxSizeLabel->setText(SizeLabelText(pbVCDSize->ScaleUnit, c.Capacity, c.LabelSectorSize));
  pbVCDSize->update();
}
