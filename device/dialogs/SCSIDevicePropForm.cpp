/*
 * Shows a drive's properties on tabbed pages and stores its read and write settings on OK. The
 * constructor reads identity and capabilities and fills the controls; writer and disc details are
 * fetched when a page that needs them is opened, through pcPropertiesChange. Disc details come
 * from a worker thread: StartReader runs ReadDisc there and posts the result to the form's thread,
 * where ApplyReading shows the texts made by DiscPageTexts. FStop asks a worker to end and
 * FGeneration drops calls it posted too late. StopReader must join the worker before the form goes
 * away.
 */
#include "device/dialogs/SCSIDevicePropForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "base/registry/MediaDB.h"
#include "base/settings/DWRSett.h"
#include "base/textcodec/TextCodec.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "base/ui/ExtControls.h"
#include "base/ui/MsgBoxes.h"
#include "base/ui/TaskWindows.h"
#include "platform/win/DialogService.h"
#include "device/dialogs/TrackInfoDlgs.h"
#include "platform/vcl/Exception.h"

namespace {

// Class 254 passes this test and IsDvdClass too, so a read speed line for it can name both a CD
// and a DVD rate.
bool IsCdClass(int c) { return c < 3 || c == 8 || c == 9 || c == 254; }
bool IsDvdClass(int c) { return (c >= 3 && c <= 7) || c == 254; }

// The speed n counts steps of 150 KB/s, the CD single speed, and nine of them are taken as one DVD
// speed. With n = 36 the CD rate is 36x, the DVD rate 36 / 9 = 4.0x and the throughput 5400 KB/s.
// When neither flag is set, the line holds the throughput alone.
QString SpeedLine(int n, bool cd, bool dvd) {
  QString line;
  if (cd) line += QStringLiteral("%1x CD ").arg(n);
  if (dvd) line += QStringLiteral("%1x DVD").arg(n / 9.0, 4, 'f', 1);
  line += QStringLiteral("(%1 KB/s)").arg(GroupedNumber(n * 150.0));
  return line;
}

// Bit n - 1 of the mask stands for speed n, so a mask of 0x88 (bits 3 and 7) yields entries for
// speeds 4 and 8, in rising order. The count of bits must not exceed 64, the width of the mask; a
// larger shift would be undefined.
QList<TSpeedEntry> Entries(std::uint64_t mask, int bits, const std::function<QString(int)>& line) {
  QList<TSpeedEntry> out;
  for (int n = 1; n <= bits; ++n)
    if (mask & (std::uint64_t{1} << (n - 1))) out.push_back({line(n), n});
  return out;
}

// Minutes text "%d:%.2d Min" of a sector count.
QString MinutesText(std::int64_t sectors) {
  return QString::fromStdString(SectorsToTimeText(static_cast<std::int32_t>(sectors), false)) + QStringLiteral(" Min");
}

// Fills a read-speed list: "Maximum" first, then the entries; the one equal to `selected` is
// chosen (-1 "Maximum"; a speed not offered leaves no selection). Empty: disabled.
void FillSpeedList(QComboBox* box, const QList<TSpeedEntry>& entries, int selected) {
  box->clear();
  if (entries.isEmpty()) {
    box->setEnabled(false);
    return;
  }
  box->setEnabled(true);
  // The invalid QVariant marks "Maximum"; SelectedSpeed turns it back into -1, so the setting
  // survives loading and saving.
  box->addItem(QStringLiteral("Maximum"), QVariant());
  for (const TSpeedEntry& e : entries) box->addItem(e.Text, e.Speed);
  // findData returns -1 for a speed the drive does not offer, which clears the selection;
  // SelectedSpeed then reads the box as -1.
  box->setCurrentIndex(selected == -1 ? 0 : box->findData(selected));
}

// Gives -1 for "Maximum", for a box without a selection and for an empty, disabled box, so
// SaveSettings can call it whatever FillSpeedList left behind.
int SelectedSpeed(const QComboBox* box) {
  const QVariant v = box->currentIndex() < 0 ? QVariant() : box->currentData();
  return v.isValid() ? v.toInt() : -1;
}

QLabel* Caption(const QString& text) { return new QLabel(text); }

// A list whose items show multi-line text with tabs as 4-character stops; each item is as high as
// its text drawn plus 4 pixels.
QListWidget* FeatureList() {
  auto* list = new QListWidget;
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setWordWrap(false);
  list->setUniformItemSizes(false);
  return list;
}

void SetFeatureLines(QListWidget* list, const QStringList& lines) {
  list->clear();
  // Heights are measured with the list's own font, so a font set on the list later would need the
  // lines filled in again.
  const QFontMetrics fm(list->font());
  for (QString line : lines) {
    // Lines begin with a tab after each break: one tab stop is 4 characters.
    line.replace(QLatin1Char('\t'), QStringLiteral("    "));
    // Passing the list to the constructor appends the item and makes the list its owner; clear
    // above deletes the items of the previous call.
    auto* item = new QListWidgetItem(line, list);
    // The rectangle is far larger than the text, so only the line breaks in the text itself add to
    // the height and no line is wrapped.
    const QRect r = fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, line);
    item->setSizeHint(QSize(r.width() + 4, r.height() + 4));
    item->setData(Qt::UserRole, lines.indexOf(line));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Speed lines and feature lists

QString ReadSpeedLine(int speed, int mediumClass, int featureLevel) {
  // The DVD rate appears only from feature level 8 on; below that a DVD class gets the KB/s figure
  // without a multiple.
  return SpeedLine(speed, IsCdClass(mediumClass), featureLevel > 7 && IsDvdClass(mediumClass));
}

// Uses narrower class sets than the read lines: classes 0, 3 and 254 get neither rate here.
// WriteFeatureLines leaves out the speed item for the same three classes, so the two lists of
// numbers have to be changed together.
QString WriteSpeedLine(int speed, int mediumClass, int featureLevel) {
  const bool cd = mediumClass == 1 || mediumClass == 2 || mediumClass == 8 || mediumClass == 9;
  const bool dvd = featureLevel > 7 && mediumClass >= 4 && mediumClass <= 7;
  return SpeedLine(speed, cd, dvd);
}

QList<TSpeedEntry> ReadSpeedEntries(std::uint64_t mask, int bits, int mediumClass, int featureLevel) {
  return Entries(mask, bits, [&](int n) { return ReadSpeedLine(n, mediumClass, featureLevel); });
}

QList<TSpeedEntry> WriteSpeedEntries(std::uint32_t mask, int mediumClass, int featureLevel) {
  return Entries(mask, 32, [&](int n) { return WriteSpeedLine(n, mediumClass, featureLevel); });
}

QStringList ReadFeatureLines(const TCapabilities& caps) {
  QStringList lines;
  // Joins two halves into one mask: the high field fills the bits from 32 up, so its lowest bit
  // stands for speed 33. The widening to 64 bits must come before the shift, because shifting a
  // 32-bit value by 32 is undefined.
  const std::uint64_t mask = caps.DataReadSpeeds.Get() | std::uint64_t{caps.DataReadSpeedsHigh.Get()} << 32;
  if (mask != 0 && caps.MediumClass != 254) {
    lines << QStringLiteral("Data speeds:");
    // Each speed becomes a list item of its own here, led by a tab; WriteFeatureLines instead puts
    // its speeds into one item with line breaks.
    for (const TSpeedEntry& e : ReadSpeedEntries(mask, 64, caps.MediumClass, caps.FeatureLevel.Get()))
      lines << QStringLiteral("\t") + e.Text;
  }
  if (caps.ReadISRC) lines << QStringLiteral("Read ISRC");
  if (caps.ReadUPC) lines << QStringLiteral("Read UPC");
  if (caps.ReadBarCode) lines << QStringLiteral("Read bar code");
  if (caps.ReadCDText) lines << QStringLiteral("Read CD Text");
  return lines;
}

QStringList WriteFeatureLines(const TRecorderInfo& info) {
  QStringList lines;
  const int mediumClass = info.MediumClass;
  const int level = info.FeatureLevel.Get();
  if (mediumClass != 0 && mediumClass != 3 && mediumClass != 254) {
    QString speeds;
    for (const TSpeedEntry& e : WriteSpeedEntries(info.WriteSpeeds.Get(), mediumClass, level))
      speeds += QStringLiteral("\n\t") + e.Text;
    QString line = QStringLiteral("Write speeds: %1").arg(speeds);
    // A current speed of 0 is taken as not reported and adds no line.
    if (info.CurrentSpeed.Get() != 0)
      line += QStringLiteral("\n\t") + QStringLiteral("Current: %1").arg(WriteSpeedLine(info.CurrentSpeed.Get(), mediumClass, level));
    lines << line;
  }
  // The order of the names must match the order of info.Methods, as one index serves both arrays.
  // FillWriterPage relies on the same order when it looks at the first three methods.
  static const char* const kMethods[6] = {"Track at Once", "Session at Once", "Disc at Once",
                                          "Raw data", "Variable packet writing", "Fixed packet writing"};
  for (int m = 0; m < 6; ++m) {
    const TWriteMethodInfo& w = info.Methods[m];
    if (!w.Supported) continue;
    QString name = QString::fromLatin1(kMethods[m]);
    if (m == 0 && info.AddsTAOPregap) name = QStringLiteral("Track at Once with pauses");
    QStringList features;
    if (w.ISRC) features << QStringLiteral("ISRC");
    if (w.UPC) features << QStringLiteral("UPC");
    if (w.Simulation) features << QStringLiteral("Simulation");
    if (w.CDText) features << QStringLiteral("CD Text");
    if (w.Index) features << QStringLiteral("Index");
    // The break comes first so that the features start below the method name: a supported method 2
    // with ISRC and Simulation gives "Disc at Once", then two indented lines. Without features
    // nothing follows the name.
    const QString joined = features.isEmpty() ? QString() : QStringLiteral("\n\t") + features.join(QStringLiteral("\n\t"));
    lines << QStringLiteral("%1 %2").arg(name, joined);
  }
  if (info.Recover) lines << QStringLiteral("Recover Support");
  if (info.CloseTrack) lines << QStringLiteral("Close Track Support");
  if (info.EraseSupport) lines << QStringLiteral("Erasable Support");
  if (info.DirectWrite) lines << QStringLiteral("DirectWrite Support");
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The Disc page

TDiscPageTexts DiscPageTexts(const TDiscReading& r, bool useDirectWrite) {
  // Works on the reading alone, without device or controls, so the caller passes in the state of
  // the DirectWrite box.
  TDiscPageTexts t;
  const TDiscInfo& d = r.Disc;
  static const char* const kKinds[] = {"DVD-ROM", "DVD-R", "DVD+RW", "DVD-RAM", "DVD-RW", "DDCD-R", "DDCD-RW"};
  // Types 3 to 9 index the table from 0, so type 5 picks entry 2, "DVD+RW". Any type outside that
  // range is shown as a CD-ROM.
  t.Type = d.MediumType >= 3 && d.MediumType <= 9 ? QString::fromLatin1(kKinds[d.MediumType - 3]) : QStringLiteral("CD-ROM");
  // The low two bits alone tell the disc status; the value 3 leaves the text empty.
  switch (d.Status & 3) {
    case 0: t.Status = QStringLiteral("Blank Disc"); break;
    case 1: t.Status = QStringLiteral("Recordable"); break;
    case 2: t.Status = QStringLiteral("Read Only"); break;
    default: break;
  }
  // One sector size is applied to the whole disc: 2352 bytes, a full CD sector, for disc type 8
  // and 2048 bytes of user data otherwise.
  const int bytesPerSector = d.DiscType == 8 ? 2352 : 2048;
  t.Blank = (d.Status & 3) == 0;
  t.Contents = t.Blank ? QStringLiteral("Empty")
                       : QStringLiteral("%1 Track(s), %2 Session(s)").arg(d.TrackCount).arg(d.SessionCount);
  t.NRA = QString::number(d.NextWritable.Get());
  // The two flags treat a disc without tracks differently: it is not all audio, which keeps the CD
  // Data page hidden, but it counts as all data, so the byte sizes of an empty disc stay visible.
  bool allAudio = !r.TrackKinds.isEmpty(), allData = true;
  for (int kind : r.TrackKinds) {
    allAudio = allAudio && kind == tkAudio;
    allData = allData && kind == tkMode1;
  }
  t.AllAudio = allAudio;
  t.AllData = allData;

  std::int64_t capacity = d.DiscSize.Get(), free = d.FreeSectors.Get();
  if (r.DeterminedLength > 0 && useDirectWrite && d.FreeSectors.Get() > 0) {
    capacity = r.DeterminedLength;
    // The measured length replaces the reported size, and the free space shifts by the same
    // difference, so the used space stays as it was. With a size of 330000, 130000 free and a
    // measured length of 340000, free becomes 340000 - 330000 + 130000 = 140000 and used is 200000
    // either way.
    free = std::int64_t{r.DeterminedLength} - d.DiscSize.Get() + d.FreeSectors.Get();
  }
  const std::int64_t used = capacity - free;
  auto sectors = [](std::int64_t n) { return QStringLiteral("%1 sectors").arg(GroupedNumber(static_cast<double>(n))); };
  auto bytes = [&](std::int64_t n) { return QString::fromStdString(SizeToText(n * bytesPerSector)); };
  t.UsedSectors = sectors(used);
  t.FreeSectors = sectors(free);
  t.CapacitySectors = sectors(capacity);
  t.UsedBytes = bytes(used);
  t.FreeBytes = bytes(free);
  t.CapacityBytes = bytes(capacity);
  t.UsedMinutes = MinutesText(used);
  t.FreeMinutes = MinutesText(free);
  t.CapacityMinutes = MinutesText(capacity);
  // The pie is drawn from the drive's own figures even when the texts use the measured length: in
  // the example above its maximum stays 330000 and its value is 200000.
  t.PieMaximum = d.DiscSize.Get();
  t.PieValue = d.DiscSize.Get() - d.FreeSectors.Get();

  if (d.LeadInMinute == 97 && t.Blank) {
    // On a blank recordable CD the last digit of the lead-in start frame tells the dye type: frame
    // 24 ends in 4 and gives the long strategy, frame 27 ends in 7 and gives the short one.
    // ReadDisc uses the same condition to pick the manufacturer, so the two tests must stay alike.
    t.MediaType = d.LeadInFrame % 10 <= 4 ? QStringLiteral("Long strategy type / Cyanine")
                                          : QStringLiteral("Short strategy type / Phthalocyanine");
    t.Manufacturer = r.Manufacturer;
  } else {
    t.MediaType = QStringLiteral("(Unknown)");
    // Without a lead-in code the manufacturer comes from the media record, and it is shown only
    // when that record carries a measured length.
    t.Manufacturer = r.DeterminedLength == 0 ? QStringLiteral("(Unknown)") : r.Manufacturer;
  }
  return t;
}

// Collects what the Disc page needs in one go. Only a failing GetDiskInfo makes it fail, with that
// code, and the fields after Disc are then left untouched. StartReader calls it on the worker
// thread, so it must not touch any control.
std::int32_t ReadDisc(ICDRomDevice* device, std::int32_t options, TDiscReading& r) {
  const std::int32_t rc = device->GetDiskInfo(&r.Disc, options);
  if (rc != 0) return rc;
  r.TrackKinds.clear();
  // Zeroed and declared outside the loop, so a first track that cannot be read does not yield an
  // undefined kind.
  orv::hw::TTrackInfo track{};
  for (int i = 1; i <= r.Disc.TrackCount; ++i) {
    // A failing read keeps the kind of the record read before (it is reused).
    device->GetTrackInfo(i, &track, 0);
    r.TrackKinds.push_back(track.TrackKind);
  }
  bool allAudio = !r.TrackKinds.isEmpty();
  for (int kind : r.TrackKinds) allAudio = allAudio && kind == tkAudio;
  r.CDText.reset();
  if (allAudio) {
    // CD Text is asked for only when each track is audio, which spares the drive the extra read on
    // other discs.
    TCDTextProperties text = TCDTextProperties::CreateFromDevice(device);
    if (text.Valid) r.CDText = std::move(text);
  }
  const TMediaDiscInfo media = TMediaDiscInfo::FromDiskInfoRecord(&r.Disc, sizeof r.Disc);
  TMediaDataBase db;
  TMediaInfo info;
  db.LoadMedia(media, info);
  // A length of 0 means that no measured length is known; DiscPageTexts then keeps the size the
  // drive reports.
  r.DeterminedLength = info.DeterminedLength;
  r.MediaModel = QString::fromStdString(info.Model);
  const bool atip = r.Disc.LeadInMinute == 97 && (r.Disc.Status & 3) == 0;
  // A blank disc with a lead-in code gets its manufacturer looked up from the disc information;
  // otherwise the name stored with the medium is used.
  r.Manufacturer = QString::fromStdString(atip ? db.GetManufacturerName(media) : info.Manufacturer);
  return 0;
}

// Tries up to five times with half a second between tries, about two seconds in all, whatever the
// error is. Only a drive still not ready then leads to the question, and Retry starts another five
// tries. Unattended runs never ask and get the device's code. It sleeps on the calling thread,
// which stands still meanwhile.
std::int32_t GetDiskInfoRetry(ICDRomDevice* device, TDiscInfo* info, std::int32_t options) {
  for (;;) {
    std::int32_t rc = device->GetDiskInfo(info, options);
    for (int i = 0; i < 4 && rc != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      rc = device->GetDiskInfo(info, options);
    }
    if (rc != HW_NOT_READY || orv::dialogs::TDialogService::Instance().Unattended()) return rc;
    // Cancel returns 26 instead of the device's own code, so a caller can tell it from
    // HW_NOT_READY.
    if (MessageBoxCentered(nullptr, DeviceNotReadyText(device), QString(), MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY)
      return 26;
  }
}

QString DeviceNotReadyText(ICDRomDevice* device) {
  TDeviceInfo dev{};
  device->GetDeviceInfo(&dev);
  return QStringLiteral("The device '%1' is not ready.\nCheck if an appropriate media is inserted.")
      .arg(DeviceFieldText(dev.Name, sizeof dev.Name));
}

// ---------------------------------------------------------------------------------------------
// TSCSIDevicePropForm

namespace {

struct TDeviceLook {
  QIcon Icon;
  QString Type;
  QString Name;
  TDeviceInfo Info{};
};

// Throws for a null device or a failed query. As this runs while the form's base is being built,
// no form comes into being then, and the callers of the constructor must expect the exception.
TDeviceLook LookOf(ICDRomDevice* device) {
  TDeviceLook look;
  if (device == nullptr || device->GetDeviceInfo(&look.Info) != 0)
    throw Exception("The device information could not be read.");
  look.Name = DeviceFieldText(look.Info.Name, sizeof look.Info.Name);
  // The tape test comes first, so a tape device that is also marked read-only is still shown as a
  // tape.
  if (look.Info.DeviceType == 1) {
    look.Type = QStringLiteral("Tape Device");
    look.Icon = orv::ui::LoadProgramIcon(QStringLiteral("1010"));
  } else if (look.Info.ReadOnly != 0) {
    look.Type = QStringLiteral("CD ROM");
    look.Icon = orv::ui::LoadProgramIcon(QStringLiteral("1001"));
  } else {
    look.Type = QStringLiteral("Disc recorder");
    look.Icon = orv::ui::LoadProgramIcon(QStringLiteral("1000"));
  }
  return look;
}

// Builds the form: the look is computed once and handed to the base.
thread_local TDeviceLook gLook;
// Keeps the record beyond the base initialiser, so that the constructor body can take FDeviceInfo
// from it without asking the device a second time. Each thread has one record and the next call
// overwrites it, so it has to be copied out at once.
const TDeviceLook& Look(ICDRomDevice* device) {
  gLook = LookOf(device);
  return gLook;
}

}  // namespace

TSCSIDevicePropForm::TSCSIDevicePropForm(ICDRomDevice* device, QWidget* parent)
    : TPropForm(Look(device).Icon, gLook.Type, gLook.Name, parent), FDevice(device) {
  FDeviceInfo = gLook.Info;
  FReadOnly = FDeviceInfo.ReadOnly != 0;
  FTape = FDeviceInfo.DeviceType == 1;
  // A drive that reports itself as writable but has no recorder interface is treated as read-only
  // from here on, which hides its Writer page and write settings. When FReadOnly is false,
  // FRecorder is therefore set.
  if (!FReadOnly) FRecorder = FDevice.As<ICDRDevice>();
  if (!FRecorder) FReadOnly = true;
  // Creates the controls that the lines below fill, so nothing may use a page or a label before
  // this call.
  BuildPages();
  pcProperties->setCurrentWidget(tsGeneral);
  btnTracks->setVisible(GlobalSettings().Developer());
  // Hidden until ApplyReading finds a disc with nothing but audio tracks.
  pcProperties->setTabVisible(pcProperties->indexOf(tsCDDatabase), false);

  lblHostAdapter->setText(QString::number(FDeviceInfo.HaId));
  lblTargetID->setText(QString::number(FDeviceInfo.Target));
  lblVendor->setText(DeviceFieldText(FDeviceInfo.Vendor, sizeof FDeviceInfo.Vendor));
  lblVersion->setText(DeviceFieldText(FDeviceInfo.Revision, sizeof FDeviceInfo.Revision));
  if (FReadOnly) pcProperties->setTabVisible(pcProperties->indexOf(tsCDR), false);

  FDevice->GetCapabilities(&FCapabilities);
  SetFeatureLines(lbReadFeatures, ReadFeatureLines(FCapabilities));
  btnUPC->setEnabled(FCapabilities.ReadUPC != 0);

  // Hidden first and shown again by ReadPowerStatus when the device reports a battery; in the
  // other order the page would stay hidden.
  pcProperties->setTabVisible(pcProperties->indexOf(tsPower), false);
  ReadPowerStatus();

  std::unique_ptr<TDevSettings> settings =
      GlobalSettings().CreateDevSettings(std::string(FDeviceInfo.Identification, strnlen(FDeviceInfo.Identification, sizeof FDeviceInfo.Identification)));
  const int mediumClass = FCapabilities.MediumClass;
  // No speed list is offered for class 254; both boxes are disabled and read back as -1.
  if (mediumClass == 254) {
    FillSpeedList(cbReadDataSpeed, {}, -1);
    FillSpeedList(cbReadAudioSpeed, {}, -1);
  } else {
    const std::uint64_t dataMask = FCapabilities.DataReadSpeeds.Get() | std::uint64_t{FCapabilities.DataReadSpeedsHigh.Get()} << 32;
    const int level = FCapabilities.FeatureLevel.Get();
    FillSpeedList(cbReadDataSpeed, ReadSpeedEntries(dataMask, 64, mediumClass, level), settings->ReadDataSpeed());
    FillSpeedList(cbReadAudioSpeed, ReadSpeedEntries(FCapabilities.AudioReadSpeeds.Get(), 32, mediumClass, level),
                  settings->ReadAudioSpeed());
  }
  cbSetHardwareReadRetries->setChecked(settings->SetHardwareReadRetries());
  // Called by hand because setChecked does not emit clicked, the signal this handler is connected
  // to; without it the retry count would keep its default enabled state.
  cbSetHardwareReadRetriesClick();
  edHardwareReadRetries->setValue(settings->HardwareReadRetries());
  edSoftwareReadRetries->setValue(settings->SoftwareReadRetries());
  cbReadSafe->setChecked(settings->ReadDataSave());
  gbWriteInformation->setVisible(!FReadOnly);
  cbDirectWrite->setChecked(settings->UseDirectWrite());
  cbWriteCDText->setChecked(settings->WriteCDText());
  cbWriteISRC->setChecked(settings->WriteISRC());
  cbWriteUPC->setChecked(settings->WriteUPC());
  cbBurnProof->setChecked(settings->UseBurnProof());
  if (FDeviceInfo.ElementAddress.Get() != 0) {
    cbJukeApply->setVisible(true);
    cbJukeApply->setChecked(true);
  }
  if (FTape) {
    lbReadFeatures->setVisible(false);
    lblReadFeaturesCaption->setVisible(false);
    for (QWidget* page : {tsCD, tsCDR, tsSettings}) pcProperties->setTabVisible(pcProperties->indexOf(page), false);
  }
  // Connected after the pages are set up, so that hiding tabs and choosing the first page above
  // cannot start a disc read.
  connect(pcProperties, &QTabWidget::currentChanged, this, [this] { pcPropertiesChange(); });
  FitToPages();
}

// Covers a form destroyed without passing through done. Destroying a std::thread that is still
// joinable ends the program, and the worker also uses this form to post its calls.
TSCSIDevicePropForm::~TSCSIDevicePropForm() { StopReader(); }

QString TSCSIDevicePropForm::DeviceName() const { return DeviceFieldText(FDeviceInfo.Name, sizeof FDeviceInfo.Name); }

// Builds the pages in tab order and stores the controls in members; values come later, from the
// constructor, FillWriterPage, ReadPowerStatus and ApplyReading. Ownership lies with Qt: layouts
// and tabs give each control a parent, which deletes it.
void TSCSIDevicePropForm::BuildPages() {
  auto value = [] { auto* l = new QLabel; l->setTextInteractionFlags(Qt::TextSelectableByMouse); return l; };
  // General additions
  auto* general = new QWidget;
  auto* gform = new QFormLayout(general);
  gform->setContentsMargins(0, 0, 0, 0);
  gform->addRow(QStringLiteral("Host adapter:"), lblHostAdapter = value());
  gform->addRow(QStringLiteral("Target ID:"), lblTargetID = value());
  gform->addRow(QStringLiteral("Vendor:"), lblVendor = value());
  gform->addRow(QStringLiteral("Version:"), lblVersion = value());
  auto* extra = new QWidget;
  auto* elay = new QVBoxLayout(extra);
  elay->setContentsMargins(0, 0, 0, 0);
  elay->addWidget(general);
  elay->addWidget(lblReadFeaturesCaption = new QLabel(QStringLiteral("The following read features are supported:")));
  elay->addWidget(lbReadFeatures = FeatureList(), 1);
  AddToGeneralPage(extra);

  // Writer
  tsCDR = new QWidget;
  {
    auto* lay = new QVBoxLayout(tsCDR);
    auto* group = new QGroupBox(QStringLiteral("Driver information"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Name:"), lblDriverName = value());
    form->addRow(QStringLiteral("Version:"), lblDriverVersion = value());
    lay->addWidget(group);
    lay->addWidget(new QLabel(QStringLiteral("The following write features are supported:")));
    lay->addWidget(lbWriteFeatures = FeatureList(), 1);
  }
  pcProperties->addTab(tsCDR, QStringLiteral("Writer"));

  // Disc
  tsCD = new QWidget;
  {
    auto* outer = new QGridLayout(tsCD);
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* space = new QGridLayout;
    auto key = [](const QColor& c) {
      auto* k = new QLabel;
      k->setFixedSize(12, 12);
      k->setStyleSheet(QStringLiteral("background:%1;border:1px solid black").arg(c.name()));
      return k;
    };
    space->addWidget(key(Qt::blue), 0, 0);
    space->addWidget(Caption(QStringLiteral("Used space:")), 0, 1);
    space->addWidget(UsedSectorsLabel = value(), 0, 2, Qt::AlignRight);
    space->addWidget(UsedBytesLabel = value(), 0, 3, Qt::AlignRight);
    space->addWidget(lblMinUsed = value(), 0, 4, Qt::AlignRight);
    space->addWidget(key(Qt::magenta), 1, 0);
    space->addWidget(Caption(QStringLiteral("Free Space:")), 1, 1);
    space->addWidget(FreeSectorsLabel = value(), 1, 2, Qt::AlignRight);
    space->addWidget(FreeBytesLabel = value(), 1, 3, Qt::AlignRight);
    space->addWidget(lblMinFree = value(), 1, 4, Qt::AlignRight);
    space->addWidget(Caption(QStringLiteral("Capacity:")), 2, 1);
    space->addWidget(SecCapacityLabel = value(), 2, 2, Qt::AlignRight);
    space->addWidget(CapacityLabel2 = value(), 2, 3, Qt::AlignRight);
    space->addWidget(lblMinLength = value(), 2, 4, Qt::AlignRight);
    lay->addLayout(space);
    auto* mid = new QHBoxLayout;
    DiscSizeGauge = new TChart3DPie;
    DiscSizeGauge->SetDepth(10);
    DiscSizeGauge->setFixedSize(135, 75);
    mid->addWidget(DiscSizeGauge);
    auto* info = new QFormLayout;
    info->addRow(QStringLiteral("Contents:"), lblCDContent = value());
    info->addRow(QStringLiteral("Type:"), lblCDType = value());
    info->addRow(QStringLiteral("Status:"), lblCDStatus = value());
    info->addRow(QStringLiteral("NRA:"), lblNRA = value());
    info->addRow(QStringLiteral("UPC:"), lblUPC = value());
    info->addRow(QStringLiteral("Media Type:"), lblMediaType = value());
    info->addRow(QStringLiteral("Manufacturer:"), lblManufacturer = value());
    lblMediaType->setWordWrap(true);
    mid->addLayout(info, 1);
    lay->addLayout(mid);
    lay->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnRefresh = new QPushButton(QStringLiteral("Re&fresh")));
    buttons->addWidget(btnUPC = new QPushButton(QStringLiteral("Read &UPC")));
    buttons->addWidget(btnTracks = new QPushButton(QStringLiteral("Tracks...")));
    lay->addLayout(buttons);
    outer->addWidget(page, 0, 0);
    // The reading panel covers the whole page while shown.
    pnlGettingCDInfo = new QWidget;
    // Without a filled background the labels of the page below would show through the panel, as
    // both share one grid cell.
    pnlGettingCDInfo->setAutoFillBackground(true);
    auto* panel = new QVBoxLayout(pnlGettingCDInfo);
    lblGetDiscStatus = new QLabel(QStringLiteral("Reading CD Information..."));
    lblGetDiscStatus->setAlignment(Qt::AlignCenter);
    lblGetDiscStatus->setWordWrap(true);
    panel->addWidget(lblGetDiscStatus);
    outer->addWidget(pnlGettingCDInfo, 0, 0);
    pnlGettingCDInfo->hide();
  }
  pcProperties->addTab(tsCD, QStringLiteral("Disc"));
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnUPC, &QPushButton::clicked, this, [this] { btnUPCClick(); });
  connect(btnTracks, &QPushButton::clicked, this, [this] { btnTracksClick(); });

  // Settings
  tsSettings = new QWidget;
  {
    auto* lay = new QVBoxLayout(tsSettings);
    auto* read = new QGroupBox(QStringLiteral("Read Settings"));
    auto* grid = new QGridLayout(read);
    grid->addWidget(Caption(QStringLiteral("Read Data Speed:")), 0, 0);
    grid->addWidget(cbReadDataSpeed = new QComboBox, 0, 1);
    grid->addWidget(Caption(QStringLiteral("Read Audio Speed:")), 1, 0);
    grid->addWidget(cbReadAudioSpeed = new QComboBox, 1, 1);
    grid->addWidget(Caption(QStringLiteral("Software read retries:")), 2, 0);
    grid->addWidget(edSoftwareReadRetries = new QSpinBox, 2, 1, Qt::AlignLeft);
    grid->addWidget(cbSetHardwareReadRetries = new QCheckBox(QStringLiteral("Set Hardware retries:")), 3, 0);
    grid->addWidget(edHardwareReadRetries = new QSpinBox, 3, 1, Qt::AlignLeft);
    // Must precede setValue in the constructor: a spin box clamps to its range, which by default
    // ends at 99.
    for (QSpinBox* s : {edSoftwareReadRetries, edHardwareReadRetries}) s->setRange(0, 255);
    grid->addWidget(cbReadSafe = new QCheckBox(QStringLiteral("Read Data Safe")), 4, 0, 1, 2);
    auto* note = new QLabel(QStringLiteral("This option may increase audio quality on some drives."));
    grid->addWidget(note, 5, 0, 1, 2);
    lay->addWidget(read);
    gbWriteInformation = new QGroupBox(QStringLiteral("Write Settings"));
    auto* wl = new QVBoxLayout(gbWriteInformation);
    wl->addWidget(cbDirectWrite = new QCheckBox(QStringLiteral("Use DirectWrite")));
    lblDirectWriteNote = new QLabel(QStringLiteral("Enable this option to use additional capacity on the CD-R."));
    wl->addWidget(lblDirectWriteNote);
    wl->addWidget(cbWriteCDText = new QCheckBox(QStringLiteral("Write CD Text")));
    wl->addWidget(cbWriteUPC = new QCheckBox(QStringLiteral("Write UPC Code")));
    wl->addWidget(cbWriteISRC = new QCheckBox(QStringLiteral("Write ISRC Code")));
    wl->addWidget(cbBurnProof = new QCheckBox(QStringLiteral("Use Burnproof/Justlink")));
    lay->addWidget(gbWriteInformation);
    lay->addWidget(cbJukeApply = new QCheckBox(QStringLiteral("Apply settings to all devices in juke box")));
    cbJukeApply->hide();
    lay->addStretch(1);
  }
  pcProperties->addTab(tsSettings, QStringLiteral("Settings"));
  connect(cbSetHardwareReadRetries, &QCheckBox::clicked, this, [this] { cbSetHardwareReadRetriesClick(); });
  // The box decides whether DiscPageTexts uses the measured length, so a click makes the shown
  // sizes stale; clearing the flag has the disc read again when its page is next opened.
  connect(cbDirectWrite, &QCheckBox::clicked, this, [this] { FDiscInfoRead = false; });

  // CD Data
  tsCDDatabase = new QWidget;
  {
    auto* form = new QFormLayout(tsCDDatabase);
    auto edit = [] { auto* e = new QLineEdit; e->setMaxLength(160); return e; };
    form->addRow(QStringLiteral("Title:"), edTitle = edit());
    form->addRow(QStringLiteral("Performer:"), edPerformer = edit());
    form->addRow(QStringLiteral("Songwriter:"), edSongwriter = edit());
    form->addRow(QStringLiteral("Composer:"), edComposer = edit());
    form->addRow(QStringLiteral("Arranger:"), edArranger = edit());
    form->addRow(QStringLiteral("Message:"), edMessage = edit());
    imgCDText = new QLabel;
    imgCDText->setPixmap(orv::ui::LoadProgramIcon(QStringLiteral("CDTEXT")).pixmap(32, 32));
    imgCDText->hide();
    form->addRow(QString(), imgCDText);
  }
  pcProperties->addTab(tsCDDatabase, QStringLiteral("CD Data"));

  // Power
  tsPower = new QWidget;
  {
    auto* lay = new QVBoxLayout(tsPower);
    auto* form = new QFormLayout;
    auto* source = new QHBoxLayout;
    // The order gives the image numbers that ReadPowerStatus uses: 0 battery, 1 mains. The list is
    // handed over by address and therefore has to be a member.
    FPowerImages << orv::ui::LoadProgramIcon(QStringLiteral("BATTERY")) << orv::ui::LoadProgramIcon(QStringLiteral("MAINS"));
    imgPowerSource = new TListImage;
    imgPowerSource->SetImageList(&FPowerImages);
    source->addWidget(imgPowerSource);
    source->addWidget(lblCurrentPower = value(), 1);
    form->addRow(QStringLiteral("Current power source:"), source);
    form->addRow(QStringLiteral("Total battery capacity:"), lblTotalCharge = value());
    form->addRow(QStringLiteral("Current battery capacity:"), lblCurrentCharge = value());
    auto* charge = new QHBoxLayout;
    charge->addWidget(pbCharge = new QProgressBar, 1);
    pbCharge->setRange(0, 100);
    pbCharge->setTextVisible(false);
    charge->addWidget(lblCharge = value());
    form->addRow(QString(), charge);
    lay->addLayout(form);
    auto* group = new QGroupBox(QStringLiteral(" Remaining times "));
    auto* times = new QFormLayout(group);
    times->addRow(QStringLiteral("Read operations:"), lblTimeRemainRead = value());
    times->addRow(QStringLiteral("Write operations:"), lblTimeRemainWrite = value());
    times->addRow(QStringLiteral("Play operations:"), lblTimeRemainPlay = value());
    lay->addWidget(group);
    lay->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnPowerRefresh = new QPushButton(QStringLiteral("&Refresh")));
    lay->addLayout(buttons);
  }
  pcProperties->addTab(tsPower, QStringLiteral("Power"));
  connect(btnPowerRefresh, &QPushButton::clicked, this, [this] { btnPowerRefreshClick(); });
}

void TSCSIDevicePropForm::cbSetHardwareReadRetriesClick() {
  const bool on = cbSetHardwareReadRetries->isChecked();
  edHardwareReadRetries->setEnabled(on);
}

// Serves both the constructor and the Refresh button. When the request fails or no battery is
// present it returns at once, leaving the page as it was: hidden at first, or with its last
// values.
void TSCSIDevicePropForm::ReadPowerStatus() {
  TPowerStatusRequest req{};
  req.Size = 53;
  req.Code = ER_POWER_STATUS;
  if (FDevice->ExecuteRequest(&req) != 0 || req.BatteryPresent == 0) return;
  pcProperties->setTabVisible(pcProperties->indexOf(tsPower), true);
  // The low 15 bits hold the capacity; the top bit is masked off so that it does not add 32768.
  const int current = req.Current.Get() & 0x7FFF, total = req.Total.Get() & 0x7FFF;
  // A current charge of 1500 out of 2000 gives 75. An unknown total of 0 counts as full, which
  // avoids dividing by zero, and a charge above the total is held at 100 to fit the progress bar.
  const int percent = total == 0 ? 100 : std::min(100, static_cast<int>(std::nearbyint(current * 100.0 / total)));
  lblCurrentCharge->setText(QStringLiteral("%1 mAh").arg(current));
  lblTotalCharge->setText(QStringLiteral("%1 mAh").arg(total));
  lblCharge->setText(QStringLiteral("%1%").arg(percent));
  pbCharge->setValue(percent);
  const int src = req.PowerSource;
  // Mains or a host computer picks the mains image, even when batteries are reported too: a value
  // of 3 shows that image with the text "AC power supply, Rechargeable batteries".
  imgPowerSource->SetImageIndex((src & 1) || (src & 8) ? 1 : 0);
  QStringList sources;
  if (src & 1) sources << QStringLiteral("AC power supply");
  if (src & 2) sources << QStringLiteral("Rechargeable batteries");
  if (src & 4) sources << QStringLiteral("Dry cells");
  if (src & 8) sources << QStringLiteral("Host PC");
  lblCurrentPower->setText(sources.isEmpty() ? QStringLiteral("Unknown") : sources.join(QStringLiteral(", ")));
  // The top bit marks a time as given: 0x805A shows "90 Min", while 0x005A leaves the label
  // unchanged.
  auto remain = [](QLabel* l, std::uint16_t v) { if (v & 0x8000) l->setText(QStringLiteral("%1 Min").arg(v & 0x7FFF)); };
  remain(lblTimeRemainRead, req.ReadMinutes.Get());
  remain(lblTimeRemainWrite, req.WriteMinutes.Get());
  remain(lblTimeRemainPlay, req.PlayMinutes.Get());
}

void TSCSIDevicePropForm::btnPowerRefreshClick() { ReadPowerStatus(); }

// Runs when the Writer or Settings page is opened, since the features also decide which write
// options can be ticked. Success sets FWriterInfoRead and the query is not repeated; after a
// failure the next opening of either page tries again.
void TSCSIDevicePropForm::FillWriterPage() {
  if (!FRecorder) return;
  TRecorderInfo info{};
  if (FRecorder->GetRecorderInfo(&info) != 0) {
    FWriterInfoRead = false;
    // Changing the page calls pcPropertiesChange again from within this call; the General page
    // matches neither of its branches, so this does not recurse.
    pcProperties->setCurrentWidget(tsGeneral);
    MessageBoxCentered(this, QStringLiteral("Writer information from Device\n%1 could not be retrieved.").arg(DeviceName()),
                       windowTitle(), MB_OK | MB_ICONERROR);
    return;
  }
  // The name is counted, not zero-terminated, and the count is held to the size of the field so
  // that a larger one cannot read beyond it.
  lblDriverName->setText(QString::fromLatin1(info.DriverName, std::min<int>(info.DriverNameLength, sizeof info.DriverName)));
  const int version = info.DriverVersion.Get();
  // The high byte is the major and the low byte the minor number, padded to two digits: 0x0105
  // shows as 1.05.
  lblDriverVersion->setText(QStringLiteral("%1.%2").arg(version >> 8).arg(version & 0xFF, 2, 10, QLatin1Char('0')));
  SetFeatureLines(lbWriteFeatures, WriteFeatureLines(info));
  const bool directWrite = info.DirectWrite != 0;
  cbDirectWrite->setEnabled(directWrite);
  lblDirectWriteNote->setEnabled(directWrite);
  bool cdText = false, upc = false, isrc = false, burnProof = false;
  // An option is offered when at least one of the first three methods supports it: track, session
  // or disc at once. Raw and packet writing do not count.
  for (int m = 0; m < 3; ++m) {
    const TWriteMethodInfo& w = info.Methods[m];
    if (!w.Supported) continue;
    cdText = cdText || w.CDText;
    upc = upc || w.UPC;
    isrc = isrc || w.ISRC;
    burnProof = burnProof || w.BurnProof1 || w.BurnProof4;
  }
  const std::pair<QCheckBox*, bool> boxes[] = {{cbDirectWrite, directWrite}, {cbWriteCDText, cdText},
                                               {cbWriteUPC, upc}, {cbWriteISRC, isrc}, {cbBurnProof, burnProof}};
  for (const auto& [box, enabled] : boxes) {
    box->setEnabled(enabled);
    // An option the recorder lacks is unticked as well as disabled, so SaveSettings stores it as
    // off. If neither page was opened, the loaded value is saved unchanged.
    if (!enabled) box->setChecked(false);
  }
  FWriterInfoRead = true;
}

// Loads page contents on first use and is also called directly by ReadDiscAgain. The disc worker
// is wanted only while the Disc page is in front.
void TSCSIDevicePropForm::pcPropertiesChange() {
  QWidget* page = pcProperties->currentWidget();
  if (page == tsCD && !FDiscInfoRead) {
    // A worker told to stop (the page was left) would end without reading: start a new one.
    if (!FThread || FStop) StartReader();
  } else if ((page == tsCDR || page == tsSettings) && !FWriterInfoRead) {
    FillWriterPage();
  }
  // Asks for the current page again, because FillWriterPage may have switched to General. The
  // worker is only told to stop, not joined, so the form does not hang; a read already under way
  // still finishes and is applied.
  if (pcProperties->currentWidget() != tsCD && FThread) FStop = true;
}

void TSCSIDevicePropForm::btnRefreshClick() { ReadDiscAgain(); }

void TSCSIDevicePropForm::DiscChanged() { ReadDiscAgain(); }

// Starts a new read at once only when the Disc page is in front; otherwise the cleared flag puts
// it off until that page is opened.
void TSCSIDevicePropForm::ReadDiscAgain() {
  // A running worker may already have read the disc as it was: its result is dropped.
  StopReader();
  FDiscInfoRead = false;
  pcPropertiesChange();
}

void TSCSIDevicePropForm::ShowReaderStatus(const QString& text) { lblGetDiscStatus->setText(text); }

void TSCSIDevicePropForm::StartReader() {
  // The old worker must be joined before FStop is cleared below, or it would carry on, and before
  // FThread is replaced, as destroying a joinable thread ends the program.
  StopReader();
  pnlGettingCDInfo->show();
  pnlGettingCDInfo->raise();
  lblGetDiscStatus->setText(QStringLiteral("Reading CD Information..."));
  // OK stays disabled until the worker's last posted call or StopReader enables it again.
  btnOK->setEnabled(false);
  FStop = false;
  const std::int32_t options = GlobalSettings().Developer() ? 18 : 0;
  // The worker captures this copy and so holds its own reference to the device while it runs.
  ComPtr<ICDRomDevice> device = FDevice;
  // The worker only reads the drive; every change of a control is posted to this form, which
  // joins the worker before it goes away, so no posted call outlives it. Each call carries the
  // worker's generation: one posted by a worker stopped since (StopReader) is dropped, so it can
  // neither show old data nor join a newer worker.
  const std::uint64_t generation = ++FGeneration;
  auto post = [this, generation](std::function<void()> call) {
    QMetaObject::invokeMethod(this, [this, generation, call = std::move(call)] {
      // The comparison runs on the form's thread, where FGeneration is also changed, so the
      // counter needs no lock; the worker carries just its captured copy.
      if (generation == FGeneration) call();
    }, Qt::QueuedConnection);
  };
  FThread = std::make_unique<std::thread>([this, device, options, post] {
    bool read = false;
    try {
      while (!read && !FStop) {
        // Each try gets a fresh record, so nothing of a failed one remains. Shared ownership keeps
        // it alive until the posted call has run, by which time the worker may have moved on.
        auto reading = std::make_shared<TDiscReading>();
        if (ReadDisc(device.Get(), options, *reading) != 0) {
          post([this] {
            ShowReaderStatus(QStringLiteral("No disc in drive or the drive is not ready.\n\nPlease insert a disc to view the contents."));
            pcProperties->setTabVisible(pcProperties->indexOf(tsCDDatabase), false);
          });
          // Waits about a second between tries, in slices of 50 ms, so that a StopReader call
          // during the pause is held up only briefly.
          for (int i = 0; i < 20 && !FStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        read = true;
        post([this, reading] { ApplyReading(*reading); });
      }
      // Reached when the worker was told to stop before any disc was read; the text replaces the
      // request to insert one.
      if (!read) post([this] { ShowReaderStatus(QStringLiteral("No disc in drive or the drive is not ready.")); });
    } catch (const std::exception& e) {
      // An exception that left the thread function would end the program, so its text is carried
      // to the form's thread, where message boxes belong.
      const QString message = QString::fromUtf8(e.what());
      post([this, message] { MessageBoxCentered(this, message, windowTitle(), MB_OK | MB_ICONERROR); });
    }
    // Posted last, and queued calls run in order, so the result is applied before the thread is
    // released. FThread is already assigned by then, because the call waits for the event loop,
    // which StartReader's caller must first return to.
    post([this] {
      // The worker has ended: release it, and enable the page control and the buttons.
      if (FThread && FThread->joinable()) FThread->join();
      FThread.reset();
      btnOK->setEnabled(true);
    });
  });
}

// Call it on the form's thread. It does nothing without a worker; otherwise it blocks until the
// worker ends, which during a disc read means until the device answers.
void TSCSIDevicePropForm::StopReader() {
  if (!FThread) return;
  FStop = true;
  // This cannot deadlock on the posted calls: they are queued, so the worker never waits for the
  // form's thread to run them.
  if (FThread->joinable()) FThread->join();
  FThread.reset();
  ++FGeneration;   // what the stopped worker posted is dropped
  btnOK->setEnabled(true);
}

// Runs on the form's thread through the posted call, which is why the DirectWrite box is read here
// and not by the worker. The disc record is kept for the Tracks dialog.
void TSCSIDevicePropForm::ApplyReading(const TDiscReading& r) {
  FDiscInfo = r.Disc;
  const TDiscPageTexts t = DiscPageTexts(r, cbDirectWrite->isChecked());
  lblCDType->setText(t.Type);
  lblCDStatus->setText(t.Status);
  // The code of an earlier disc must not stay; btnUPCClick fills this in on request.
  lblUPC->setText(QStringLiteral("(Unknown)"));
  lblCDContent->setText(t.Contents);
  btnTracks->setEnabled(!t.Blank);
  lblNRA->setText(t.NRA);
  pcProperties->setTabVisible(pcProperties->indexOf(tsCDDatabase), t.AllAudio);
  // Byte sizes are worked out with one sector size for the whole disc, so they are hidden unless
  // all tracks are mode 1 data.
  for (QLabel* l : {UsedBytesLabel, FreeBytesLabel, CapacityLabel2}) l->setVisible(t.AllData);
  FCDText = r.CDText;
  imgCDText->setVisible(FCDText.has_value());
  if (FCDText) {
    // In CD Text, number 0 stands for the whole disc and the tracks start at 1.
    edTitle->setText(FCDText->GetTitle(0));
    edPerformer->setText(FCDText->GetPerformer(0));
    edSongwriter->setText(FCDText->GetSongwriter(0));
    edComposer->setText(FCDText->GetComposer(0));
    edArranger->setText(FCDText->GetArranger(0));
    edMessage->setText(FCDText->GetMessage(0));
  }
  UsedSectorsLabel->setText(t.UsedSectors);
  FreeSectorsLabel->setText(t.FreeSectors);
  SecCapacityLabel->setText(t.CapacitySectors);
  UsedBytesLabel->setText(t.UsedBytes);
  FreeBytesLabel->setText(t.FreeBytes);
  CapacityLabel2->setText(t.CapacityBytes);
  lblMinUsed->setText(t.UsedMinutes);
  lblMinFree->setText(t.FreeMinutes);
  lblMinLength->setText(t.CapacityMinutes);
  // A blank disc has no capacity to draw against: the pie keeps its last values then.
  DiscSizeGauge->SetMaximum(t.PieMaximum);
  DiscSizeGauge->SetValue(t.PieValue);
  lblMediaType->setText(t.MediaType);
  lblManufacturer->setText(t.Manufacturer);
  // From here on, returning to the page shows these values without another read, until Refresh, a
  // disc change or a click on DirectWrite clears the flag.
  FDiscInfoRead = true;
  pnlGettingCDInfo->hide();
}

// Reads on the form's thread into a record of its own, so FDiscInfo keeps what the page shows. If
// the read fails, the label is left as it is.
void TSCSIDevicePropForm::btnUPCClick() {
  btnUPC->setEnabled(false);
  TDiscInfo info{};
  if (FDevice->GetDiskInfo(&info, 4) == 0)
    lblUPC->setText(info.UPCValid ? QString::fromLatin1(info.UPC, sizeof info.UPC) : QStringLiteral("(Unknown)"));
  btnUPC->setEnabled(true);
}

void TSCSIDevicePropForm::btnTracksClick() {
  TTrackInfoDlg dlg(this);
  dlg.FDevice = FDevice;
  // Hands over the record of the last applied reading; ApplyReading enables the button only for a
  // disc that is not blank.
  dlg.FDiscInfo = FDiscInfo;
  dlg.exec();
}

// Writes the controls back whether or not their page was opened. That is sound because the
// constructor filled them from the same settings, so an untouched box normally returns its loaded
// value. A speed missing from the list is the exception and is stored as -1.
void TSCSIDevicePropForm::SaveSettings() {
  std::unique_ptr<TDevSettings> settings =
      GlobalSettings().CreateDevSettings(std::string(FDeviceInfo.Identification, strnlen(FDeviceInfo.Identification, sizeof FDeviceInfo.Identification)));
  settings->SetReadAudioSpeed(SelectedSpeed(cbReadAudioSpeed));
  settings->SetReadDataSpeed(SelectedSpeed(cbReadDataSpeed));
  settings->SetReadDataSave(cbReadSafe->isChecked());
  settings->SetUseDirectWrite(cbDirectWrite->isChecked());
  settings->SetSetHardwareReadRetries(cbSetHardwareReadRetries->isChecked());
  settings->SetHardwareReadRetriesValue(edHardwareReadRetries->value());
  settings->SetSoftwareReadRetries(edSoftwareReadRetries->value());
  settings->SetWriteCDText(cbWriteCDText->isChecked());
  settings->SetWriteISRC(cbWriteISRC->isChecked());
  settings->SetWriteUPC(cbWriteUPC->isChecked());
  settings->SetUseBurnProof(cbBurnProof->isChecked());
  settings->Save();
}

// The worker is joined first, since the caller may destroy the form as soon as the dialog ends.
// Settings are saved only for OK; Cancel discards the changes.
void TSCSIDevicePropForm::done(int result) {
  StopReader();
  if (result == QDialog::Accepted) SaveSettings();
  TPropForm::done(result);
}

// Choosing the page here already fires pcPropertiesChange, so the disc worker can start before the
// form is visible; its posted results are handled once exec runs the event loop. Any other page
// number leaves the General page in front.
int ShowDevicePropertyPage(ICDRomDevice* device, int page, QWidget* parent) {
  TSCSIDevicePropForm form(device, parent);
  if (page == TSCSIDevicePropForm::PageDisc) form.pcProperties->setCurrentWidget(form.tsCD);
  if (page == TSCSIDevicePropForm::PageSettings) form.pcProperties->setCurrentWidget(form.tsSettings);
  return form.exec();
}
