// The drive property sheet and the track dialogs over virtual drives, checked against cd-info and
// isoinfo reading the same discs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>

#include <atomic>
#include <map>

#include "DiscDrives.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/TestSupport.h"
#include "base/settings/DWRSett.h"
#include "base/tools/PathUtil.h"
#include "base/ui/ExtControls.h"
#include "device/dialogs/SCSIDevicePropForm.h"
#include "device/dialogs/TrackInfoDlgs.h"
#include "platform/vdrive/VDrive.h"
#include "platform/win/DialogService.h"

namespace {

using discdrives::DeviceOf;
namespace vd = orv::vdrive;

// The media files are made once per process (in its private folder, which outlives every case);
// each case starts on a drive folder of its own, so every case puts them into its drives.
const std::string& MediaFolder() {
  static const std::string folder = [] {
    const std::string dir = orv::test::MakeTempDir("media");
    discdrives::MakeMediaFiles(dir, orv::test::FindTool("genisoimage"));
    return dir;
  }();
  return folder;
}

struct DriveDialogs : ::testing::Test {
  std::string isoImage;
  void SetUp() override {
    ORV_REQUIRE_TOOL("genisoimage");
    isoImage = MediaFolder() + "/data.iso";
    discdrives::LoadMedia(MediaFolder());
    LoadHardwareLibrary(0, 1);
  }
  void TearDown() override { UnloadHardwareLibrary(); }
};

// Lets the disc reader run until it has read the disc.
void WaitForReader(TSCSIDevicePropForm& form) {
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return !form.Reading() && form.DiscInfoRead(); }, std::chrono::seconds(60)))
      << "the disc was not read";
  QCoreApplication::processEvents();
}

bool TabShown(TPropForm& form, QWidget* page) { return form.pcProperties->isTabVisible(form.pcProperties->indexOf(page)); }

// cd-info's view of the drive's CD, read from the cue and bin the drive exports.
struct TCdInfo {
  std::map<int, int> Lba;            // track -> LBA of index 1; 170 the lead-out
  std::map<int, QString> Isrc;
  std::map<int, QString> Title;      // CD-Text titles (0 = the disc)
  QString Raw;
};

TCdInfo CdInfoOf(const std::string& cue) {
  TCdInfo out;
  const auto r = orv::test::RunCommand({orv::test::FindTool("cd-info"), "--no-header", "--no-device-info", "--cue-file", cue});
  out.Raw = QString::fromStdString(r.out);
  static const QRegularExpression trackLine(QStringLiteral("^\\s*(\\d+): \\d\\d:\\d\\d:\\d\\d\\s+(\\d+)"),
                                            QRegularExpression::MultilineOption);
  for (auto it = trackLine.globalMatch(out.Raw); it.hasNext();) {
    const auto m = it.next();
    out.Lba[m.captured(1).toInt()] = m.captured(2).toInt();
  }
  // cd-info shows no ISRCs of an image: cdrdao reads them from the same cue.
  // The cue names its bin bare: cdrdao looks for it in its working folder.
  const std::string folder = cue.substr(0, cue.rfind('/'));
  const auto toc = orv::test::RunCommand({"env", "-C", folder, orv::test::FindTool("cdrdao"), "show-toc", cue});
  static const QRegularExpression isrc(QStringLiteral("TRACK\\s+(\\d+)\\s+Mode[^\\n]*\\n\\s+ISRC ([^\\n]+)"));
  for (auto it = isrc.globalMatch(QString::fromStdString(toc.out + toc.err)); it.hasNext();) {
    const auto m = it.next();
    out.Isrc[m.captured(1).toInt()] = m.captured(2).remove(QLatin1Char(' '));
  }
  static const QRegularExpression text(QStringLiteral("CD-TEXT for (Disc|Track\\s+(\\d+)):[^\\n]*\\n(?:\\s+[^\\n]*\\n)*?\\s+TITLE: ([^\\n]*)"));
  for (auto it = text.globalMatch(out.Raw); it.hasNext();) {
    const auto m = it.next();
    out.Title[m.captured(1) == QLatin1String("Disc") ? 0 : m.captured(2).toInt()] = m.captured(3).trimmed();
  }
  return out;
}

std::map<QString, QString> IsoInfoOf(const std::string& iso) {
  std::map<QString, QString> out;
  const auto r = orv::test::RunCommand({orv::test::FindTool("isoinfo"), "-d", "-i", iso});
  for (const QString& line : QString::fromStdString(r.out).split(QLatin1Char('\n'))) {
    const int colon = line.indexOf(QStringLiteral(": "));
    if (colon > 0) out[line.left(colon)] = line.mid(colon + 2).trimmed();
  }
  return out;
}

QString Sectors(std::int64_t n) { return QStringLiteral("%1 sectors").arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(n))); }

// The Disc page of each medium: the texts the drive's own report leads to, and the capacity of
// the pressed CD as cd-info reads its lead-out.
TEST_F(DriveDialogs, DiscPageOfEachMedium) {
  ORV_REQUIRE_TOOL("cd-info");
  struct Case {
    char letter;
    const char* type;
    const char* status;
    const char* contents;
    bool bytesShown, tracksEnabled;
  };
  const Case cases[] = {
      {'E', "CD-ROM", "Blank Disc", "Empty", true, false},
      {'G', "CD-ROM", "Recordable", "1 Track(s), 1 Session(s)", true, true},
      {'H', "CD-ROM", "Read Only", "3 Track(s), 1 Session(s)", false, true},
      {'I', "DVD-R", "Blank Disc", "Empty", true, false},
  };
  auto set = vd::DriveSet::Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    ComPtr<ICDRomDevice> device = DeviceOf(c.letter);
    ASSERT_TRUE(device);
    TSCSIDevicePropForm form(device.Get());
    form.pcProperties->setCurrentWidget(form.tsCD);
    WaitForReader(form);
    ASSERT_TRUE(form.DiscInfoRead());
    EXPECT_TRUE(form.pnlGettingCDInfo->isHidden());
    EXPECT_EQ(form.lblCDType->text(), c.type);
    EXPECT_EQ(form.lblCDStatus->text(), c.status);
    EXPECT_EQ(form.lblCDContent->text(), c.contents);
    EXPECT_EQ(!form.UsedBytesLabel->isHidden(), c.bytesShown);
    EXPECT_EQ(form.btnTracks->isEnabled(), c.tracksEnabled);
    EXPECT_FALSE(TabShown(form, form.tsCDDatabase));   // no all-audio disc here
    const vd::DiscInformation di = set->FindDrive(std::string(1, c.letter))->GetDiscInformation();
    EXPECT_EQ(form.SecCapacityLabel->text(), Sectors(di.capacity));
    EXPECT_EQ(form.FreeSectorsLabel->text(), Sectors(di.freeSectors));
    if (c.letter == 'H') {
      const std::string cue = orv::test::MakeTempDir("cue") + "/h.cue";
      vd::ExportCueImage(*set->FindDrive("H"), cue);
      const TCdInfo cd = CdInfoOf(cue);
      ASSERT_TRUE(cd.Lba.count(170)) << cd.Raw.toStdString();
      EXPECT_EQ(form.SecCapacityLabel->text(), Sectors(cd.Lba.at(170)));
      EXPECT_EQ(form.UsedSectorsLabel->text(), Sectors(cd.Lba.at(170)));
    }
    if (c.letter == 'E') {
      // A blank CD-R names its dye from the ATIP lead-in (minute 97).
      EXPECT_TRUE(form.lblMediaType->text().endsWith(QStringLiteral("Cyanine")) ||
                  form.lblMediaType->text().endsWith(QStringLiteral("Phthalocyanine")));
    }
  }
}

// The track table and the track sheets of the pressed CD, against cd-info and isoinfo.
TEST_F(DriveDialogs, TracksMatchCdInfoAndIsoInfo) {
  ORV_REQUIRE_TOOL("cd-info");
  ORV_REQUIRE_TOOL("isoinfo");
  ORV_REQUIRE_TOOL("cdrdao");
  auto set = vd::DriveSet::Open();
  const std::string cue = orv::test::MakeTempDir("cue") + "/h.cue";
  vd::ExportCueImage(*set->FindDrive("H"), cue);
  const TCdInfo cd = CdInfoOf(cue);
  ASSERT_EQ(cd.Lba.size(), 4u) << cd.Raw.toStdString();
  ASSERT_EQ(cd.Isrc.size(), 2u);
  ASSERT_EQ(cd.Title.size(), 3u) << cd.Raw.toStdString();

  ComPtr<ICDRomDevice> device = DeviceOf('H');
  ASSERT_TRUE(device);
  TTrackInfoDlg dlg;
  dlg.FDevice = device;
  ASSERT_EQ(device->GetDiskInfo(&dlg.FDiscInfo, 0), 0);
  dlg.FormShow();
  ASSERT_EQ(dlg.lvTracks->topLevelItemCount(), 3);
  const char* formats[] = {"Mode1", "CDDA", "CDDA"};
  for (int t = 1; t <= 3; ++t) {
    QTreeWidgetItem* row = dlg.lvTracks->topLevelItem(t - 1);
    EXPECT_EQ(row->text(0), QStringLiteral("Track %1").arg(t));
    EXPECT_EQ(row->text(6), formats[t - 1]);
    // Position is where the track's pre-gap begins; cd-info gives index 1.
    orv::hw::TTrackInfo info{};
    device->GetTrackInfo(t, &info, 0);
    EXPECT_EQ(info.Start.Get() + std::max(0, info.Pregap.Get()), cd.Lba.at(t)) << t;   // -1: no pre-gap
    EXPECT_EQ(row->text(2), QLocale(QLocale::English).toString(info.Start.Get()));
  }
  EXPECT_EQ(dlg.lvTracks->currentItem(), dlg.lvTracks->topLevelItem(0));

  // Track 1: the volume page shows what isoinfo reads from the image.
  const auto iso = IsoInfoOf(isoImage);
  ASSERT_TRUE(iso.count(QStringLiteral("Volume id")));
  orv::hw::TTrackInfo t1{};
  device->GetTrackInfo(1, &t1, 0);
  TPropFormCDTrack data(QIcon(), QStringLiteral("Data Track"), QStringLiteral("Track 01"));
  FillTrackPropForm(data, device.Get(), 1, t1);
  EXPECT_TRUE(data.IsPageShown(data.DataTrackTabSheet));
  EXPECT_EQ(data.VolLabelEdit->text(), iso.at(QStringLiteral("Volume id")));
  EXPECT_EQ(data.SysNameEdit->text(), iso.at(QStringLiteral("System id")));
  EXPECT_EQ(data.SetNameEdit->text(), iso.at(QStringLiteral("Volume set id")));
  EXPECT_EQ(data.CopyrightPublisherEdit->text(), iso.at(QStringLiteral("Publisher id")));
  EXPECT_EQ(data.CopyrightAppEdit->text(), iso.at(QStringLiteral("Application id")));
  EXPECT_EQ(data.CopyrightDataPreparerEdit->text(), iso.at(QStringLiteral("Data preparer id")));
  EXPECT_EQ(data.InfCopyrightEdit->text(), "(Unknown)");   // isoinfo: empty Copyright File id
  EXPECT_TRUE(data.IsPageShown(data.ExtPropTabSheet));
  ASSERT_EQ(data.ExtraPropListBox->count(), 1);
  EXPECT_EQ(data.ExtraPropListBox->item(0)->text(), "Microsoft Joliet file system");  // isoinfo: Joliet found
  EXPECT_EQ(data.AdressLabel->text(), QString::number(cd.Lba.at(1)));
  EXPECT_TRUE(data.AudioOnlyPanel->isHidden());

  // Audio tracks: ISRC, address and CD-Text as cd-info reads them.
  for (int t = 2; t <= 3; ++t) {
    orv::hw::TTrackInfo info{};
    device->GetTrackInfo(t, &info, 0);
    TPropFormCDTrack audio(QIcon(), QStringLiteral("Audiotrack"), QStringLiteral("Track"));
    FillTrackPropForm(audio, device.Get(), t, info);
    EXPECT_EQ(audio.ISRCCodeLabel->text(), cd.Isrc.at(t));
    EXPECT_EQ(audio.AdressLabel->text(), QString::number(cd.Lba.at(t)));
    EXPECT_EQ(audio.edTitle->text(), cd.Title.at(t));
    EXPECT_FALSE(audio.IsPageShown(audio.DataTrackTabSheet));
    EXPECT_EQ(audio.SectorsLabel->text(), Sectors(info.Length.Get()));
  }
}

// The appendable CD-RW: its one data track where cd-info finds it in the image of its session.
TEST_F(DriveDialogs, AppendableDiscTrackMatchesCdInfo) {
  ORV_REQUIRE_TOOL("cd-info");
  auto set = vd::DriveSet::Open();
  const std::string cue = orv::test::MakeTempDir("cue") + "/g.cue";
  vd::ExportCueImage(*set->FindDrive("G"), cue);
  const TCdInfo cd = CdInfoOf(cue);
  ASSERT_TRUE(cd.Lba.count(1)) << cd.Raw.toStdString();
  ComPtr<ICDRomDevice> device = DeviceOf('G');
  ASSERT_TRUE(device);
  TTrackInfoDlg dlg;
  dlg.FDevice = device;
  ASSERT_EQ(device->GetDiskInfo(&dlg.FDiscInfo, 0), 0);
  dlg.FormShow();
  ASSERT_EQ(dlg.lvTracks->topLevelItemCount(), 1);
  EXPECT_EQ(dlg.lvTracks->topLevelItem(0)->text(6), "Mode1");
  orv::hw::TTrackInfo info{};
  device->GetTrackInfo(1, &info, 0);
  EXPECT_EQ(info.Start.Get() + std::max(0, info.Pregap.Get()), cd.Lba.at(1));
  TPropFormCDTrack form(QIcon(), QStringLiteral("Data Track"), QStringLiteral("Track 01"));
  FillTrackPropForm(form, device.Get(), 1, info);
  EXPECT_EQ(form.AdressLabel->text(), QString::number(cd.Lba.at(1)));
  EXPECT_FALSE(form.IsPageShown(form.DataTrackTabSheet));   // a pattern, no ISO 9660 volume
  EXPECT_EQ(form.SessionLabel->text(), "1");
}

TEST_F(DriveDialogs, TrackTableExportColumns) {
  ComPtr<ICDRomDevice> device = DeviceOf('H');
  ASSERT_TRUE(device);
  TTrackInfoDlg dlg;
  dlg.FDevice = device;
  ASSERT_EQ(device->GetDiskInfo(&dlg.FDiscInfo, 0), 0);
  dlg.FormShow();
  const QString file = QString::fromStdString(orv::test::MakeTempDir("exp") + "/tracks.txt");
  dlg.ExportTable(file);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  const QList<QByteArray> lines = text.split('\n');
  ASSERT_EQ(lines.size(), 6);   // header, rule, three rows, and the empty rest after the last CR LF
  EXPECT_EQ(lines[0], "        Name    Length  Position   Pre Gap  Post Gap   Session    Format\r");
  EXPECT_EQ(lines[1], QByteArray(42, '-') + "\r");
  for (int t = 1; t <= 3; ++t) {
    const QByteArray& line = lines[1 + t];
    EXPECT_EQ(line.size(), 12 + 6 * 10 + 1) << line.constData();
    EXPECT_EQ(line.left(12), QStringLiteral("Track %1").arg(t).rightJustified(12).toUtf8());
    EXPECT_TRUE(line.endsWith(t == 1 ? "     Mode1\r" : "      CDDA\r")) << line.constData();
  }
  EXPECT_EQ(lines[5], "");
  // A cell longer than its column is written whole.
  dlg.lvTracks->topLevelItem(0)->setText(6, QStringLiteral("Mode2/Form1x"));
  EXPECT_TRUE(dlg.TableText().contains("Mode2/Form1x\r\n"));
  EXPECT_THROW(dlg.ExportTable(QStringLiteral("/nonexistent-folder/x.txt")), Exception);
}

// A reader with CD read speeds 1x-4x (medium class 0) or of medium class 254.
class TCapsDrive : public TFakeDrive {
 public:
  explicit TCapsDrive(int mediumClass) : TFakeDrive("caps drive", true) {
    std::memcpy(FInfo.Identification, "FAKE CAPS", 9);
    FCaps.MediumClass = static_cast<std::uint8_t>(mediumClass);
    FCaps.AudioReadSpeeds = 0x0F;
    FCaps.DataReadSpeeds = 0x0F;
  }
  TCapabilities FCaps{};
  std::int32_t GetCapabilities(TCapabilities* caps) override {
    *caps = FCaps;
    return 0;
  }
  std::int32_t GetDiskInfo(TDiscInfo*, std::int32_t) override { return HW_NOT_READY; }
  std::int32_t ExecuteRequest(void*) override { return HW_NOT_SUPPORTED; }
};

// The Settings page shows and stores the device settings; a speed the drive does not offer
// leaves no selection and is stored as -1; Cancel stores nothing.
TEST(DevicePropForm, SettingsPageStoresOnOkOnly) {
  const std::string id = "FAKE CAPS";
  {
    auto s = GlobalSettings().CreateDevSettings(id);
    s->SetReadAudioSpeed(8);   // bit 7 is not in the mask
    s->SetReadDataSpeed(3);
    s->SetSoftwareReadRetries(5);
    s->Save();
  }
  ComPtr<ICDRomDevice> drive(new TCapsDrive(0));
  {
    TSCSIDevicePropForm form(drive.Get());
    EXPECT_EQ(form.cbReadAudioSpeed->currentIndex(), -1);
    EXPECT_EQ(form.cbReadAudioSpeed->count(), 5);
    EXPECT_EQ(form.cbReadAudioSpeed->itemText(0), "Maximum");
    EXPECT_EQ(form.cbReadDataSpeed->currentText(), "3x CD (450 KB/s)");
    EXPECT_EQ(form.edSoftwareReadRetries->value(), 5);
    form.edSoftwareReadRetries->setValue(9);
    form.reject();
  }
  EXPECT_EQ(GlobalSettings().CreateDevSettings(id)->SoftwareReadRetries(), 5);
  {
    TSCSIDevicePropForm form(drive.Get());
    form.edSoftwareReadRetries->setValue(9);
    form.cbReadDataSpeed->setCurrentIndex(0);
    form.accept();
  }
  auto s = GlobalSettings().CreateDevSettings(id);
  EXPECT_EQ(s->SoftwareReadRetries(), 9);
  EXPECT_EQ(s->ReadAudioSpeed(), -1);
  EXPECT_EQ(s->ReadDataSpeed(), -1);
  // Medium class 254: two empty, disabled lists and no "Data speeds:" lines.
  ComPtr<ICDRomDevice> both(new TCapsDrive(254));
  TSCSIDevicePropForm form(both.Get());
  EXPECT_EQ(form.cbReadAudioSpeed->count(), 0);
  EXPECT_FALSE(form.cbReadAudioSpeed->isEnabled());
  EXPECT_FALSE(form.cbReadDataSpeed->isEnabled());
  EXPECT_TRUE(form.lbReadFeatures->findItems(QStringLiteral("Data speeds:"), Qt::MatchExactly).isEmpty());
  // No disc: the Disc page keeps polling with its message until the page is left.
  form.pcProperties->setCurrentWidget(form.tsCD);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return !form.lblGetDiscStatus->text().startsWith(QStringLiteral("Reading")); },
                                        std::chrono::seconds(60)));
  EXPECT_TRUE(form.lblGetDiscStatus->text().startsWith(QStringLiteral("No disc in drive or the drive is not ready.")));
  EXPECT_FALSE(form.btnOK->isEnabled());
  form.pcProperties->setCurrentWidget(form.tsGeneral);
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return !form.Reading(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(form.btnOK->isEnabled());
  EXPECT_FALSE(form.DiscInfoRead());
}

// A drive whose disc can be made ready, and whose reported disc can be changed, while a form
// reads it.
class TSwitchDrive : public TCapsDrive {
 public:
  TSwitchDrive() : TCapsDrive(0) {}
  std::atomic<bool> Ready{false};
  std::atomic<int> Tracks{0};
  std::int32_t GetDiskInfo(TDiscInfo* info, std::int32_t) override {
    if (!Ready) return HW_NOT_READY;
    *info = TDiscInfo{};
    info->Status = 2;
    info->TrackCount = static_cast<std::uint8_t>(Tracks.load());
    info->SessionCount = 1;
    return 0;
  }
};

// Runs the form's events until `done` holds, at most a minute.
template <class F>
void RunEventsUntil(F done) {
  EXPECT_TRUE(orv::test::RunEventsUntil(done, std::chrono::seconds(60)));
  QCoreApplication::processEvents();
}

// Leaving the Disc page stops its reader; coming back before that reader has ended reads again,
// and what a stopped reader read is never shown after a refresh.
TEST(DevicePropForm, DiscPageReadsAgainAfterComingBack) {
  ComPtr<TSwitchDrive> drive(new TSwitchDrive);
  TSCSIDevicePropForm form(drive.Get());
  form.pcProperties->setCurrentWidget(form.tsCD);
  RunEventsUntil([&] { return form.lblGetDiscStatus->text().startsWith(QStringLiteral("No disc")); });
  ASSERT_TRUE(form.lblGetDiscStatus->text().startsWith(QStringLiteral("No disc")));
  // Away and back with no event run between: the first reader is still there, told to stop.
  form.pcProperties->setCurrentWidget(form.tsGeneral);
  drive->Tracks = 1;
  drive->Ready = true;
  form.pcProperties->setCurrentWidget(form.tsCD);
  RunEventsUntil([&] { return !form.Reading() && form.DiscInfoRead(); });
  ASSERT_TRUE(form.DiscInfoRead());
  EXPECT_EQ(form.lblCDContent->text(), "1 Track(s), 1 Session(s)");
  EXPECT_TRUE(form.btnOK->isEnabled());
  // The disc changes while a refresh reads the old one: only the new disc is shown.
  form.btnRefreshClick();
  drive->Tracks = 3;
  form.DiscChanged();
  RunEventsUntil([&] { return !form.Reading() && form.DiscInfoRead(); });
  ASSERT_TRUE(form.DiscInfoRead());
  EXPECT_EQ(form.lblCDContent->text(), "3 Track(s), 1 Session(s)");
}

TEST_F(DriveDialogs, GeneralAndWriterPages) {
  struct Case { char letter; const char* type; bool writer; };
  for (const Case& c : {Case{'E', "Disc recorder", true}, Case{'H', "CD ROM", false}}) {
    ComPtr<ICDRomDevice> device = DeviceOf(c.letter);
    ASSERT_TRUE(device);
    TDeviceInfo info{};
    device->GetDeviceInfo(&info);
    TSCSIDevicePropForm form(device.Get());
    EXPECT_EQ(form.lblType->text(), c.type);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Properties of %1").arg(QString::fromUtf8(info.Name, strnlen(info.Name, 60))));
    EXPECT_EQ(form.lblHostAdapter->text(), QString::number(info.HaId));
    EXPECT_EQ(form.lblVendor->text(), QString::fromUtf8(info.Vendor, strnlen(info.Vendor, 8)).trimmed());
    EXPECT_EQ(TabShown(form, form.tsCDR), c.writer);
    EXPECT_FALSE(TabShown(form, form.tsPower));   // no battery
    if (!c.writer) continue;
    form.pcProperties->setCurrentWidget(form.tsCDR);
    EXPECT_TRUE(form.WriterInfoRead());
    EXPECT_FALSE(form.lblDriverName->text().isEmpty());
    EXPECT_GT(form.lbWriteFeatures->count(), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Without a drive

TEST(SpeedLines, ByMediumClassAndFeatureLevel) {
  EXPECT_EQ(ReadSpeedLine(8, 0, 0), "8x CD (1,200 KB/s)");
  EXPECT_EQ(ReadSpeedLine(9, 4, 8), " 1.0x DVD(1,350 KB/s)");
  EXPECT_EQ(ReadSpeedLine(9, 4, 7), "(1,350 KB/s)");
  EXPECT_EQ(ReadSpeedLine(18, 254, 8), "18x CD  2.0x DVD(2,700 KB/s)");
  EXPECT_EQ(WriteSpeedLine(4, 1, 8), "4x CD (600 KB/s)");
  EXPECT_EQ(WriteSpeedLine(9, 5, 8), " 1.0x DVD(1,350 KB/s)");
  const auto entries = ReadSpeedEntries((std::uint64_t{1} << 63) | 0x5, 64, 0, 0);
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].Speed, 1);
  EXPECT_EQ(entries[1].Speed, 3);
  EXPECT_EQ(entries[2].Speed, 64);
  EXPECT_EQ(ReadSpeedEntries(std::uint64_t{1} << 40, 32, 0, 0).size(), 0);
}

TEST(FeatureLines, ReadAndWrite) {
  TCapabilities caps{};
  caps.DataReadSpeeds = 0x3;
  caps.MediumClass = 0;
  caps.ReadUPC = 1;
  caps.ReadCDText = 1;
  EXPECT_EQ(ReadFeatureLines(caps), (QStringList{"Data speeds:", "\t1x CD (150 KB/s)", "\t2x CD (300 KB/s)",
                                                 "Read UPC", "Read CD Text"}));
  caps.MediumClass = 254;
  EXPECT_EQ(ReadFeatureLines(caps), (QStringList{"Read UPC", "Read CD Text"}));

  TRecorderInfo rec{};
  rec.MediumClass = 1;
  rec.WriteSpeeds = 0x2;
  rec.CurrentSpeed = 2;
  rec.AddsTAOPregap = 1;
  rec.Methods[0].Supported = 1;
  rec.Methods[0].ISRC = 1;
  rec.Methods[0].Index = 1;
  rec.Methods[2].Supported = 1;
  rec.DirectWrite = 1;
  EXPECT_EQ(WriteFeatureLines(rec),
            (QStringList{"Write speeds: \n\t2x CD (300 KB/s)\n\tCurrent: 2x CD (300 KB/s)",
                         "Track at Once with pauses \n\tISRC\n\tIndex", "Disc at Once ", "DirectWrite Support"}));
  rec.MediumClass = 3;
  EXPECT_EQ(WriteFeatureLines(rec).front(), "Track at Once with pauses \n\tISRC\n\tIndex");
}

TEST(DiscPageTexts, EdgeCases) {
  TDiscReading r;
  r.Disc.Status = 0;
  r.Disc.DiscSize = 359847;
  r.Disc.FreeSectors = 359847;
  r.Disc.LeadInMinute = 97;
  r.Disc.LeadInFrame = 24;
  r.Manufacturer = QStringLiteral("Maker");
  r.DeterminedLength = 360000;
  TDiscPageTexts t = DiscPageTexts(r, true);
  EXPECT_EQ(t.CapacitySectors, "360,000 sectors");
  EXPECT_EQ(t.FreeSectors, "360,000 sectors");
  EXPECT_EQ(t.PieMaximum, 359847);
  EXPECT_EQ(t.PieValue, 0);
  EXPECT_EQ(t.MediaType, "Long strategy type / Cyanine");
  EXPECT_EQ(t.Manufacturer, "Maker");
  EXPECT_EQ(t.Contents, "Empty");
  EXPECT_EQ(DiscPageTexts(r, false).CapacitySectors, "359,847 sectors");
  r.Disc.LeadInFrame = 26;
  EXPECT_EQ(DiscPageTexts(r, true).MediaType, "Short strategy type / Phthalocyanine");
  // A written disc: the medium comes from the database, unknown without an entry.
  r.Disc.Status = 2;
  r.Disc.TrackCount = 2;
  r.Disc.SessionCount = 1;
  r.DeterminedLength = 0;
  r.TrackKinds = {1, 2};
  t = DiscPageTexts(r, true);
  EXPECT_EQ(t.MediaType, "(Unknown)");
  EXPECT_EQ(t.Manufacturer, "(Unknown)");
  EXPECT_FALSE(t.AllAudio);
  EXPECT_FALSE(t.AllData);
  // CD-DA counts 2352 bytes a sector: 4500 sectors = 10,584,000 bytes.
  r.Disc.DiscType = 8;
  r.Disc.DiscSize = 4500;
  r.Disc.FreeSectors = 0;
  r.TrackKinds = {1};
  t = DiscPageTexts(r, false);
  EXPECT_TRUE(t.AllAudio);
  EXPECT_EQ(t.CapacityBytes, QString::fromStdString(SizeToText(4500LL * 2352)));
  EXPECT_EQ(t.CapacityMinutes, "1:00 Min");
  r.Disc.DiscType = 0;
  EXPECT_EQ(DiscPageTexts(r, false).CapacityBytes, QString::fromStdString(SizeToText(4500LL * 2048)));
}

// A drive whose sectors come from memory, for the volume descriptor walk.
class TImageDrive : public TFakeDrive {
 public:
  TImageDrive() : TFakeDrive("image", true) {}
  std::map<std::int32_t, std::vector<std::uint8_t>> Sectors;
  std::vector<std::int32_t> Reads;
  int LastMode = -1;
  std::int32_t GetReadProc(TProcEntry<TReadProc>* entry) override {
    entry->Proc = &Read;
    entry->Handle = this;
    return 0;
  }
  static std::int32_t Read(void* handle, std::int32_t lba, std::int32_t, std::int32_t mode, std::uint8_t* buffer) {
    auto* self = static_cast<TImageDrive*>(handle);
    self->Reads.push_back(lba);
    self->LastMode = mode;
    auto it = self->Sectors.find(lba);
    if (it == self->Sectors.end()) return 1;
    std::memcpy(buffer, it->second.data(), 2048);
    return 0;
  }
  void Descriptor(std::int32_t lba, std::uint8_t type, const char* volume = "VOL") {
    std::vector<std::uint8_t> s(2048, ' ');
    s[0] = type;
    std::memcpy(&s[1], "CD001", 5);
    std::memcpy(&s[40], volume, std::strlen(volume));
    Sectors[lba] = s;
  }
};

TEST(VolumeInfo, DescriptorWalk) {
  TPropFormCDTrack form(QIcon(), QStringLiteral("Data Track"), QStringLiteral("Track 01"));
  auto* drive = new TImageDrive;
  ComPtr<ICDRDevice> keep(drive);
  // 17 sectors: nothing is read.
  form.ShowVolumeInfo(drive, 100, 0, 17);
  EXPECT_TRUE(drive->Reads.empty());
  EXPECT_FALSE(form.IsPageShown(form.DataTrackTabSheet));
  // 18 sectors are examined; a Mode 2 mode reads with mode 4, Mode 1 with 0.
  drive->Descriptor(116, 1, "SHORT");
  form.ShowVolumeInfo(drive, 100, 9, 18);
  EXPECT_EQ(drive->LastMode, 4);
  EXPECT_TRUE(form.IsPageShown(form.DataTrackTabSheet));
  EXPECT_EQ(form.VolLabelEdit->text(), "SHORT");
  EXPECT_EQ(form.SysNameEdit->text(), "(Unknown)");
  form.ShowVolumeInfo(drive, 100, 0, 18);
  EXPECT_EQ(drive->LastMode, 0);
  // A set without a terminator: the walk ends at the track's end ...
  drive->Reads.clear();
  for (int i = 117; i < 400; ++i) drive->Descriptor(i, 3);
  form.ShowVolumeInfo(drive, 100, 0, 30);
  EXPECT_EQ(form.DescriptorsRead, 13);   // sectors 117..129
  // ... or after the fixed maximum on a long track.
  form.ShowVolumeInfo(drive, 100, 0, 100000);
  EXPECT_EQ(form.DescriptorsRead, TPropFormCDTrack::kMaxDescriptors);
  // Boot record, Joliet and the terminator.
  drive->Sectors.clear();
  drive->Descriptor(116, 1);
  drive->Descriptor(117, 0);
  std::memcpy(&drive->Sectors[117][7], "EL TORITO SPECIFICATION\0", 24);
  drive->Descriptor(118, 2);
  std::memcpy(&drive->Sectors[118][88], "%/E", 3);
  drive->Descriptor(119, 255);
  drive->Descriptor(120, 2);
  std::memcpy(&drive->Sectors[120][88], "%/E", 3);
  form.ShowVolumeInfo(drive, 100, 0, 1000);
  ASSERT_EQ(form.ExtraPropListBox->count(), 2);
  EXPECT_EQ(form.ExtraPropListBox->item(0)->text(), "Boot Record (\"EL TORITO SPECIFICATION\")");
  EXPECT_EQ(form.ExtraPropListBox->item(1)->text(), "Microsoft Joliet file system");
  // The UFS layout: terminator at the track start, the primary descriptor one sector later.
  TPropFormCDTrack ufs(QIcon(), QStringLiteral("Data Track"), QStringLiteral("Track 01"));
  drive->Sectors.clear();
  drive->Descriptor(100, 255);
  drive->Descriptor(101, 1, "UFSVOL");
  ufs.ShowVolumeInfo(drive, 100, 0, 1000);
  EXPECT_EQ(ufs.VolLabelEdit->text(), "UFSVOL");
  ASSERT_EQ(ufs.ExtraPropListBox->count(), 1);
  EXPECT_EQ(ufs.ExtraPropListBox->item(0)->text(), "UFS file system");
}

TEST(TrackPropForm, ControlFlags) {
  struct Case { std::uint8_t control; bool audioShown; const char *copy, *pre, *four; };
  const Case cases[] = {{0x02, true, "Yes", "No", "No"}, {0x04, false, "No", "No", "No"},
                        {0x09, true, "No", "Yes", "Yes"}};
  TPropFormCDTrack form(QIcon(), QStringLiteral("Audiotrack"), QStringLiteral("Track 02"));
  for (const Case& c : cases) {
    form.SetControlFlags(c.control);
    EXPECT_EQ(!form.AudioOnlyPanel->isHidden(), c.audioShown);
    EXPECT_EQ(form.CopyPermittedLabel->text(), c.copy);
    EXPECT_EQ(form.PreEmphasisLabel->text(), c.pre);
    EXPECT_EQ(form.FourChannelLabel->text(), c.four);
  }
  form.SetLength(4575);
  EXPECT_EQ(form.LengthLabel->text(), "01:01:00");
  EXPECT_EQ(form.SectorsLabel->text(), "4,575 sectors");
  int asked = 0;
  form.OnReadISRC = [&](TPropFormCDTrack* f) { asked += f == &form; };
  form.btnISRCRead->click();
  EXPECT_EQ(asked, 1);
}

TEST(TrackInfoDlg, NoTracksGiveAnEmptyTable) {
  TTrackInfoDlg dlg;
  dlg.FDevice = ComPtr<ICDRomDevice>(new TImageDrive);
  dlg.FormShow();
  EXPECT_EQ(dlg.lvTracks->topLevelItemCount(), 0);
  EXPECT_EQ(TrackKindName(6), "Mode2/Mix");
  EXPECT_EQ(TrackKindName(9), "Unknown");
}

}  // namespace

namespace {

class TNotReadyDrive : public TFakeDrive {
 public:
  TNotReadyDrive() : TFakeDrive("Slow Drive", false) {}
  int Calls = 0;
  int ReadyAfter = 1000;   // calls that answer "not ready"
  std::int32_t GetDiskInfo(TDiscInfo*, std::int32_t) override { return ++Calls > ReadyAfter ? 0 : HW_NOT_READY; }
};

// Five "not ready" answers, then the box: Cancel gives 26, Retry starts over.
TEST(GetDiskInfoRetry, AsksAfterFiveTriesAndCancelGives26) {
  auto& service = orv::dialogs::TDialogService::Instance();
  service.SetScripted(true);
  ComPtr<TNotReadyDrive> drive(new TNotReadyDrive);
  TDiscInfo info{};
  const std::size_t before = service.Requests().size();
  service.QueueAnswer(IDCANCEL);
  EXPECT_EQ(GetDiskInfoRetry(drive.Get(), &info, 0), 26);
  EXPECT_EQ(drive->Calls, 5);
  ASSERT_EQ(service.Requests().size(), before + 1);
  EXPECT_EQ(service.Requests().back().Text,
            "The device 'Slow Drive' is not ready.\nCheck if an appropriate media is inserted.");
  drive->Calls = 0;
  drive->ReadyAfter = 7;
  service.QueueAnswer(IDRETRY);
  EXPECT_EQ(GetDiskInfoRetry(drive.Get(), &info, 0), 0);
  EXPECT_EQ(drive->Calls, 8);
}

}  // namespace

namespace {

// A battery-powered drive: the Power page shows the charge, the sources and the remaining times
// whose top bit is set.
class TBatteryDrive : public TFakeDrive {
 public:
  TBatteryDrive() : TFakeDrive("Portable", true) {}
  std::uint8_t Source = 2;
  std::uint16_t Current = 500, Total = 1000;
  std::int32_t ExecuteRequest(void* request) override {
    auto* r = static_cast<TPowerStatusRequest*>(request);
    if (r->Size.Get() != 53 || r->Code.Get() != ER_POWER_STATUS) return HW_INVALID_ARGUMENT;
    r->BatteryPresent = 1;
    r->Current = Current;
    r->Total = Total;
    r->ReadMinutes = static_cast<std::uint16_t>(0x8000 | 30);
    r->WriteMinutes = 45;   // no top bit: not counted
    r->PowerSource = Source;
    return 0;
  }
  std::int32_t GetDiskInfo(TDiscInfo*, std::int32_t) override { return HW_NOT_READY; }
};

TEST(DevicePropForm, PowerPage) {
  struct Case { std::uint8_t source; std::uint16_t current, total; const char *text, *charge; int image; };
  const Case cases[] = {{2, 500, 1000, "Rechargeable batteries", "50%", 0},
                        {9, 1, 3, "AC power supply, Host PC", "33%", 1},
                        {0, 7, 0, "Unknown", "100%", 0},
                        {4, 0x8000 | 250, 0x8000 | 1000, "Dry cells", "25%", 0}};
  for (const Case& c : cases) {
    ComPtr<TBatteryDrive> drive(new TBatteryDrive);
    drive->Source = c.source;
    drive->Current = c.current;
    drive->Total = c.total;
    TSCSIDevicePropForm form(drive.Get());
    EXPECT_TRUE(form.pcProperties->isTabVisible(form.pcProperties->indexOf(form.tsPower)));
    EXPECT_EQ(form.lblCurrentPower->text(), c.text);
    EXPECT_EQ(form.lblCharge->text(), c.charge);
    EXPECT_EQ(form.imgPowerSource->ImageIndex(), c.image);
    EXPECT_EQ(form.lblCurrentCharge->text(), QStringLiteral("%1 mAh").arg(c.current & 0x7FFF));
    EXPECT_EQ(form.lblTimeRemainRead->text(), "30 Min");
    EXPECT_EQ(form.lblTimeRemainWrite->text(), "");
  }
}

}  // namespace
