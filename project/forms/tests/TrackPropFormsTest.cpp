// The audio and image track property sheets: the gap, ISRC and file controls, the rules that
// enable the gap buttons, and edits that go through the project file and come back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLocale>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <filesystem>

#include "base/appsettings/Settings.h"
#include "base/settings/DWRSett.h"
#include "base/tools/CDAudioWave.h"
#include "base/ui/ExtControls.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/DataTrack.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"
#include "project/WaveConversion.h"
#include "project/forms/ProjectWindows.h"
#include "project/forms/TrackPropForms.h"
#include "tests/support/TestSupport.h"

using orv::dialogs::TDialogService;

namespace {

// A CD-audio wave file of Sectors sectors of a ramp.
void WriteCDWave(const std::string& path, int sectors) {
  TWaveHeader header{};
  // A CD audio sector holds 2352 bytes and 75 of them make a second, so 300 sectors are 705600
  // bytes or 4 seconds.
  const std::uint32_t bytes = static_cast<std::uint32_t>(sectors) * 2352;
  MakeCDAudioWaveHeader(bytes, header);
  std::string data(reinterpret_cast<const char*>(header.data()), header.size());
  // The cast keeps the low byte, so the pattern repeats after 256 bytes and is not silence.
  for (std::uint32_t i = 0; i < bytes; ++i) data += static_cast<char>(i * 7);
  orv::test::WriteFileBytes(path, data);
}

// An ISO 9660 image: a primary volume descriptor at sector 16 with a label.
void WriteIsoImage(const std::string& path, int sectors, const std::string& label) {
  // The descriptor lies in sector 16, so an image needs at least 17 sectors; with fewer, the
  // writes below would fall outside the string.
  std::string data(static_cast<std::size_t>(sectors) * 2048, '\0');
  const std::size_t pvd = 16 * 2048;
  // A volume descriptor begins with its type, 1 for the primary one, then the identifier CD001 and
  // the version 1.
  data[pvd] = 1;
  data.replace(pvd + 1, 5, "CD001");
  data[pvd + 6] = 1;
  std::string padded = label;
  // The volume identifier is a field of 32 bytes filled up with spaces. resize() also cuts a
  // longer label, so the replacement keeps the image's size and the offsets after it.
  padded.resize(32, ' ');
  data.replace(pvd + 40, 32, padded);
  // The creation date is 16 digits, from the year down to hundredths of a second. The 17th byte,
  // the offset from GMT, stays 0.
  data.replace(pvd + 813, 16, "2024061512301500");
  orv::test::WriteFileBytes(path, data);
}

// The fixture gives each test an empty project in its own folder and puts real wave and image
// files on disk as track sources, so that lengths, formats and labels on the sheets come from
// files. Message boxes and file dialogs are answered by script.
class TrackSheets : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orv::test::MakeTempDir("tracksheets");
    Project = std::make_unique<TTreeVCD>(Dir + "/Disc.vcd", false);
    Project->MarkLoaded();
    Project->SetQuestions(&Answers);
    auto& d = TDialogService::Instance();
    // The dialog service is one object shared by the whole program, so queued answers and recorded
    // requests of an earlier test must go before this one starts.
    d.Reset();
    d.SetScripted(true);
    d.SetMessageHandler(nullptr);
    d.ClearRequests();
  }
  // The file is written before the track is given its path. The track's number is the child count
  // plus one, so the first track gets 1. The project takes the track over, and the caller gets a
  // pointer it must not delete.
  TTreeAudioTrack* AddAudio(const std::string& name, int sectors = 300) {
    WriteCDWave(Dir + "/" + name, sectors);
    auto t = std::make_unique<TTreeAudioTrack>(Project.get(), static_cast<int>(Project->ChildCount()) + 1, true);
    t->SetSourceFile(Dir + "/" + name);
    return static_cast<TTreeAudioTrack*>(Project->AddTrack(std::move(t)));
  }
  // This works as AddAudio does, with an ISO image labelled HOLIDAY; sectors must be at least 17,
  // as WriteIsoImage needs.
  TTreeImageTrack* AddImage(const std::string& name, int sectors = 40) {
    WriteIsoImage(Dir + "/" + name, sectors, "HOLIDAY");
    auto t = std::make_unique<TTreeImageTrack>(Project.get(), static_cast<int>(Project->ChildCount()) + 1, true);
    t->SetSourceFile(Dir + "/" + name);
    return static_cast<TTreeImageTrack*>(Project->AddTrack(std::move(t)));
  }
  // The project saved and read again.
  std::unique_ptr<TTreeVCD> Reloaded() {
    // Save writes the tracks as they are now, and a second project object reads that file. Its
    // tracks belong to the returned project, so the caller must hold on to it while using them.
    Project->Save();
    auto again = std::make_unique<TTreeVCD>(Dir + "/Disc.vcd", false);
    again->SetQuestions(&Answers);
    EXPECT_TRUE(again->LoadChildren()) << Answers.Errors;
    return again;
  }

  std::string Dir;
  // This is declared before Project and so destroyed after it, because the project is given its
  // address.
  orv::project::TFixedAnswers Answers;
  std::unique_ptr<TTreeVCD> Project;
};

TEST_F(TrackSheets, SetGapChecksTheButtonOfTheValue) {
  TTreeAudioTrack* t = AddAudio("a.wav");
  TAudioTrackPropForm f(QIcon(), t, QString(), QStringLiteral("Audiotrack"), QStringLiteral("Track 1"));
  // Here which is 0 for the gap before the track and 1 for the gap after it. Values are sectors:
  // 150 are 2 seconds, 225 are 3 seconds, 0 is no gap, and other values such as 76 or 300 belong
  // to the user-defined button.
  struct Case {
    int which;
    std::int32_t value;
    QRadioButton* checked;
  } const cases[] = {
      {0, 0, f.rbNoPregap},  {0, 150, f.rbPregap2},     {0, 225, f.rbPregap3},  {0, 300, f.rbPregapUser},
      {1, 0, f.rbNoPostgap}, {1, 150, f.rbPostGap2},    {1, 225, f.rbPostGap3}, {1, 76, f.rbPostgapUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.which) + "/" + std::to_string(c.value));
    f.SetGap(c.which, c.value);
    EXPECT_TRUE(c.checked->isChecked());
    // The stored value, the up-down control and the edit have to agree after a single SetGap call.
    EXPECT_EQ(c.which == 0 ? f.FPregapValue : f.FPostgapValue, c.value);
    EXPECT_EQ((c.which == 0 ? f.udPregap : f.udPostgap)->value(), c.value);
    EXPECT_EQ((c.which == 0 ? f.edPregap : f.edPostgap)->text(), QString::number(c.value));
  }
}

TEST_F(TrackSheets, TypedGapsFollowTheButtonsTheirGroupOffers) {
  AddAudio("a.wav");
  TTreeAudioTrack* second = AddAudio("b.wav");
  TAudioTrackPropForm f(QIcon(), second, QString(), QStringLiteral("Audiotrack"), QStringLiteral("Track 2"));
  // Filling the sheet sets which gap buttons are enabled for this track, and the typing rules
  // below depend on that.
  FillAudioTrackSheet(f, *second);
  f.show();
  // A second audio track after an audio track may have no gap: typing 0 checks "No gap".
  f.edPregap->setText(QStringLiteral("0"));
  // setText() does not emit textEdited, which Qt sends only for the user's own typing, so the test
  // emits it.
  emit f.edPregap->textEdited(f.edPregap->text());
  EXPECT_TRUE(f.rbNoPregap->isChecked());
  EXPECT_EQ(f.FPregapValue, 0);
  f.edPregap->setText(QStringLiteral("225"));
  emit f.edPregap->textEdited(f.edPregap->text());
  EXPECT_TRUE(f.rbPregap3->isChecked());

  // Where "No gap" is not offered, 0 leaves the buttons; leaving the edit raises it to 150.
  f.rbNoPregap->setEnabled(false);
  // Together with the disabled button, this minimum imitates a track that must have a gap, without
  // building another project.
  f.udPregap->setMinimum(150);
  f.edPregap->setText(QStringLiteral("0"));
  emit f.edPregap->textEdited(f.edPregap->text());
  // The 225 typed before still holds the selection, because 0 matches no button that is offered.
  EXPECT_TRUE(f.rbPregap3->isChecked());
  // Leaving the edit is what corrects the value: 0 is raised to the minimum of 150, and the button
  // and the text follow.
  emit f.edPregap->editingFinished();
  EXPECT_EQ(f.FPregapValue, 150);
  EXPECT_TRUE(f.rbPregap2->isChecked());
  EXPECT_EQ(f.edPregap->text(), QStringLiteral("150"));
}

TEST_F(TrackSheets, IsrcFieldsSplitAndJoinTheCode) {
  TTreeAudioTrack* t = AddAudio("a.wav");
  TAudioTrackPropForm f(QIcon(), t, QString(), QStringLiteral("Audiotrack"), QStringLiteral("Track 1"));
  // The code has four parts: country, owner, year and serial number. The country is shown as the
  // full list entry that begins with its two letters.
  f.SetISRC(QStringLiteral("DE-K25-2001-00042"));
  EXPECT_EQ(f.cbCountryCode->currentText(), QStringLiteral("DE-Germany Federal Republic of"));
  EXPECT_EQ(f.edOwnerCode->text(), QStringLiteral("K25"));
  EXPECT_EQ(f.edRecYear->text(), QStringLiteral("2001"));
  EXPECT_EQ(f.edSerialNo->text(), QStringLiteral("00042"));
  EXPECT_EQ(f.GetISRC(), QStringLiteral("DE-K25-2001-00042"));
  // Without dashes, in lower case: the same.
  f.SetISRC(QStringLiteral("gbabc199900007"));
  // Without dashes the code is cut by position into 2, 3, 4 and 5 characters. The country comes
  // back in capitals from the list, while the owner code keeps its case.
  EXPECT_EQ(f.GetISRC(), QStringLiteral("GB-abc-1999-00007"));

  // An empty code fills the fields with defaults: a fixed owner, the current year and serial
  // number zero.
  f.SetISRC(QString());
  EXPECT_EQ(f.edOwnerCode->text(), QStringLiteral("ORV"));
  EXPECT_EQ(f.edRecYear->text(), QString::number(QDate::currentDate().year()));
  EXPECT_EQ(f.edSerialNo->text(), QStringLiteral("00000"));
  // A locale name such as de_DE gives DE. The language letters serve as a country code here, so a
  // language without a matching entry ends at the first entry, Andorra.
  const QString language = QLocale::system().name().left(2).toUpper();
  const QString selected = f.cbCountryCode->currentText();
  EXPECT_TRUE(selected.startsWith(language) || selected == QStringLiteral("AD-Andorra")) << selected.toStdString();

  // The list: sorted, Andorra first, the named entries and the doubled ones at its end.
  const QStringList& list = TPropFormTrack::CountryList();
  EXPECT_EQ(list.first(), QStringLiteral("AD-Andorra"));
  for (const char* entry : {"GB-United Kingdom", "US-United States", "SU-USSR", "DD-German Democratic Republic"})
    EXPECT_TRUE(list.contains(QString::fromLatin1(entry))) << entry;
  // These codes are meant to appear twice; removing doubles from the list would fail here.
  for (const char* code : {"YD", "YE", "YU", "ZM", "ZR", "ZW"}) {
    int n = 0;
    for (const QString& e : list) n += e.startsWith(QLatin1String(code)) ? 1 : 0;
    EXPECT_EQ(n, 2) << code;
  }
  EXPECT_EQ(f.cbCountryCode->itemText(0), QStringLiteral("AD-Andorra"));
}

TEST_F(TrackSheets, AudioSheetEditsComeBackFromTheProjectFile) {
  AddAudio("first.wav");
  TTreeAudioTrack* t = AddAudio("second_song.wav", 450);
  // The track starts without a gap, so the 300 read back later can only come from the sheet.
  t->FPregap = 0;
  {
    TAudioTrackPropForm f(QIcon(), t, QString(), QStringLiteral("Audiotrack"), QString::fromStdString(t->GetCaption()));
    FillAudioTrackSheet(f, *t);
    // The title is made from the file name: the extension is dropped and the underscore becomes a
    // space.
    EXPECT_EQ(f.GetTitle(), QStringLiteral("second song"));
    EXPECT_EQ(f.edTitle->text(), QStringLiteral("second song"));
    // The label shows minutes, seconds and frames: 450 sectors at 75 per second are 6 seconds.
    EXPECT_EQ(f.TrackLengthLabel->text(), QStringLiteral("00:06:00"));
    EXPECT_EQ(f.lblWaveFormat->text(), QStringLiteral("44100 Hz; 16 Bits; Stereo"));
    EXPECT_TRUE(f.rbNoPregap->isEnabled());
    f.SetTitle(QStringLiteral("Intro"));
    f.SetISRC(QStringLiteral("US-ABC-2024-00017"));
    f.SetGap(0, 300);
    f.SetGap(1, 75);
    f.cbPregapUserdata->setChecked(true);
    f.CopyAllowedCheckBox->setChecked(true);
    f.PreEmphasisCheckBox->setChecked(true);
    // The CD-Text title is set apart from the track title above, to show that the two are stored
    // separately.
    f.edTitle->setText(QStringLiteral("Intro (CD)"));
    f.edPerformer->setText(QStringLiteral("Band"));
    f.edSongwriter->setText(QStringLiteral("Writer"));
    f.edComposer->setText(QStringLiteral("Composer"));
    f.edArranger->setText(QStringLiteral("Arranger"));
    f.edMessage->setText(QStringLiteral("Message"));
    f.cbAllTracks->setChecked(true);
    // Until this call the edits are in the form; it must come before the form goes out of scope
    // and before the project is saved.
    ApplyAudioTrackSheet(f, *t);
  }
  // The caption takes the sheet's title, not the CD-Text title.
  EXPECT_EQ(t->GetCaption(), "Track 2: Intro");
  auto again = Reloaded();
  ASSERT_EQ(again->GetTrackCount(), 2u);
  auto* first = dynamic_cast<TTreeAudioTrack*>(again->GetTrack(0));
  auto* back = dynamic_cast<TTreeAudioTrack*>(again->GetTrack(1));
  ASSERT_TRUE(first && back);
  EXPECT_EQ(back->FTitle, "Intro");
  EXPECT_EQ(back->FISRC, "US-ABC-2024-00017");
  EXPECT_EQ(back->FPregap, 300);
  EXPECT_EQ(back->FPostgap, 75);
  EXPECT_TRUE(back->FPregapUserData);
  // This box was left alone, so the flag of the gap before the track must not spill over to the
  // gap after it.
  EXPECT_FALSE(back->FPostgapUserData);
  EXPECT_TRUE(back->FCopyPermitted);
  EXPECT_TRUE(back->FPreEmphasis);
  EXPECT_EQ(back->FCDTitle, "Intro (CD)");
  EXPECT_EQ(back->FCDPerformer, "Band");
  EXPECT_EQ(back->FCDSongwriter, "Writer");
  EXPECT_EQ(back->FCDComposer, "Composer");
  EXPECT_EQ(back->FCDArranger, "Arranger");
  EXPECT_EQ(back->FCDMessage, "Message");
  // "Use pause for all Tracks" gave the first track the same gaps.
  EXPECT_EQ(first->FPregap, 300);
  EXPECT_EQ(first->FPostgap, 75);
}

// A track taken from a disc shows the album's title from the local title database: the user's
// own titles first, then the catalogue; "(Unknown)" when neither knows the disc, and the lookup
// makes no file.
TEST_F(TrackSheets, ASourceDiscTrackShowsTheAlbumTitle) {
  TTreeAudioTrack* t = AddAudio("song.wav");
  t->FFromSourceCD = true;
  // The same key stands at the head of the catalogue entries below; the lookup finds the album by
  // it.
  t->FSourceCDId = "000000000000000012C0ABCDE";
  t->FSourceLength = 300;
  t->FSourceCDTrack = 1;
  auto again = Reloaded();  // the disc's key comes from the project file
  auto* back = dynamic_cast<TTreeAudioTrack*>(again->GetTrack(0));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->FSourceCDId, "000000000000000012C0ABCDE");
  const std::string titles = Dir + "/titles";
  std::filesystem::create_directories(titles);
  // The settings are shared by the whole program, so the old path is kept and put back at the end.
  const QString catalog0 = WizardSettings().CatalogPath;
  WizardSettings().CatalogPath = QString::fromStdString(titles + "/BigCatal.cat");
  // A new form is built on each call, so the lookup runs again and sees the files written in
  // between.
  auto shown = [&] {
    TAudioTrackPropForm f(QIcon(), back, QString(), QStringLiteral("Audiotrack"), QString());
    FillAudioTrackSheet(f, *back);
    // The form is never shown, so isVisible() would be false; isVisibleTo() tells whether the
    // label would appear with its form.
    EXPECT_TRUE(f.SourceCDLabel->isVisibleTo(&f));
    return f.SourceCDLabel->text();
  };
  // The folder is still empty, so neither title file can know the disc.
  EXPECT_EQ(shown(), "(Unknown)");
  EXPECT_TRUE(std::filesystem::is_empty(titles)) << "a lookup makes no file";
  // The quoted text holds artist and album with a slash between them, and the label shows the part
  // after it.
  const std::string entry = "<000000000000000012C0ABCDE>=\"Catalogued / Old Title\"\r\n\t<01/00/000150>=\"Song\"\r\n#\r\n";
  orv::test::WriteFileBytes(titles + "/BigCatal.cat", entry);
  EXPECT_EQ(shown(), "Old Title");
  orv::test::WriteFileBytes(titles + "/BigCatal.usr",
                            "<000000000000000012C0ABCDE>=\"Fetched / Caf\xC3\xA9 Album\"\r\n\t<01/00/000150>=\"Song\"\r\n#\r\n");
  // The catalogue entry is still there, so this shows that the user's file beside it wins; its
  // bytes are read as UTF-8.
  EXPECT_EQ(shown(), QString::fromUtf8("Caf\xC3\xA9 Album"));
  WizardSettings().CatalogPath = catalog0;
}

TEST_F(TrackSheets, GapButtonsFollowTheNeighbouringTracks) {
  TTreeAudioTrack* first = AddAudio("a.wav");
  TTreeAudioTrack* second = AddAudio("b.wav");
  TTreeImageTrack* image = AddImage("c.iso");
  TTreeAudioTrack* fourth = AddAudio("d.wav");
  // Neither of these two tracks may have a gap of 0, so filling the sheet has to raise it in the
  // track itself, to 150.
  first->FPregap = 0;
  fourth->FPregap = 0;
  // The two flags say whether the "no gap" button before and after the track is enabled; the
  // number is the track's gap in sectors once the sheet is filled.
  struct Case {
    TTreeAudioTrack* track;
    bool noPregap, noPostgap;
    std::int32_t pregapAfterFill;
  } const cases[] = {
      {first, false, true, 150},   // track 1: a gap of at least 2 seconds
      {second, true, false, 150},  // audio between audio and an image: no gap after it
      {fourth, false, true, 150},  // audio after an image track: a mode change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track->GetCaption());
    TAudioTrackPropForm f(QIcon(), c.track, QString(), QStringLiteral("Audiotrack"), QString());
    FillAudioTrackSheet(f, *c.track);
    EXPECT_EQ(f.rbNoPregap->isEnabled(), c.noPregap);
    EXPECT_EQ(f.rbNoPostgap->isEnabled(), c.noPostgap);
    EXPECT_EQ(c.track->FPregap, c.pregapAfterFill);
    f.show();
    // The up-down control must keep to the same rule as the button: where "no gap" is not offered,
    // it cannot go below 150 sectors.
    EXPECT_EQ(f.udPregap->minimum(), c.noPregap ? 0 : 150);
  }
  // The image track after an audio track: "2 Seconds" is not offered, nor a user-defined gap.
  TImageTrackPropForm f(QIcon(), image, QString(), QStringLiteral("Track from an image"), QString());
  FillImageTrackSheet(f, *image);
  EXPECT_FALSE(f.rbPregap2->isEnabled());
  // Of the four choices for the gap before the track, 3 seconds is the one left.
  EXPECT_TRUE(f.rbPregap3->isEnabled());
  EXPECT_FALSE(f.rbPregapUser->isEnabled());
  EXPECT_FALSE(f.rbNoPregap->isEnabled());
  f.show();
  // With the user-defined choice disabled, there is nothing to type a value for.
  EXPECT_FALSE(f.edPregap->isEnabled());
}

TEST_F(TrackSheets, ImageSheetShowsTheImageAndStoresKindModeAndRange) {
  TTreeImageTrack* image = AddImage("holiday.iso", 40);
  {
    TImageTrackPropForm f(QIcon(), image, QString(), QStringLiteral("Track from an image"),
                          QString::fromStdString(image->GetCaption()));
    FillImageTrackSheet(f, *image);
    EXPECT_EQ(f.VolumeIdLabel->text(), QStringLiteral("HOLIDAY"));
    EXPECT_NE(f.VolumeDateLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(f.cbTrackType->currentIndex(), 0);
    // The sector mode is read from the entry's data, not from its place in the list, since the
    // list changes with the track type.
    EXPECT_EQ(f.cbSectorMode->currentData().toInt(), 0);
    EXPECT_EQ(f.lblSectorSize->text(), QStringLiteral("2048 Bytes"));
    // The image has 40 sectors of 2048 bytes, 81920 bytes in all.
    EXPECT_EQ(f.lblSectorCount->text(), QStringLiteral("40"));
    EXPECT_FALSE(f.pcProperties->isTabVisible(f.pcProperties->indexOf(f.tsCDText)));
    // isHidden() reports that the group was hidden on purpose; this form is not shown yet, so
    // isVisible() would prove nothing.
    EXPECT_TRUE(f.gbISRC->isHidden());

    // "Mode 2 (MPEG Stream)" offers the Mode 2 group and stores kind 5.
    f.cbTrackType->setCurrentIndex(3);
    // setCurrentIndex() does not emit activated, which Qt keeps for choices made by the user, so
    // the test sends it.
    emit f.cbTrackType->activated(3);
    QList<int> modes;
    for (int i = 0; i < f.cbSectorMode->count(); ++i) modes << f.cbSectorMode->itemData(i).toInt();
    EXPECT_EQ(modes, (QList<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 21, 24, 25}));
    EXPECT_EQ(f.FTrackKind, TTreeImageTrack::tkMpeg);
    // No activated signal is sent here, so the change of index alone must bring FSectorMode up to
    // date.
    f.cbSectorMode->setCurrentIndex(f.cbSectorMode->findData(9));
    EXPECT_EQ(f.FSectorMode, 9);
    f.UpdateFileInfo();  // as when the window is active again: the choice stays
    EXPECT_EQ(f.cbTrackType->currentIndex(), 3);
    EXPECT_EQ(f.FSectorMode, 9);
    EXPECT_EQ(f.lblSectorSize->text(), QStringLiteral("2324 Bytes"));
    f.edDataStart->SetValue(2048);
    // Start and length are in bytes: the range leaves out the first 2048 bytes and takes 40960.
    f.edDataLength->SetValue(20 * 2048);
    f.edFrontMargin->SetValue(150);
    f.edRearMargin->SetValue(75);
    f.SetTitle(QStringLiteral("Video"));
    ApplyImageTrackSheet(f, *image);
  }
  // Only whole sectors count: 40960 / 2324 gives 17, and the 1452 bytes left over make no sector.
  EXPECT_EQ(image->FSectors, 20 * 2048 / 2324);
  auto again = Reloaded();
  auto* back = dynamic_cast<TTreeImageTrack*>(again->GetTrack(0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->FTrackKind, TTreeImageTrack::tkMpeg);
  EXPECT_EQ(back->FDataStart, 2048);
  EXPECT_EQ(back->FDataLength, 20 * 2048);
  EXPECT_EQ(back->FFrontMargin, 150);
  EXPECT_EQ(back->FRearMargin, 75);
  EXPECT_EQ(back->FTitle, "Video");

  // The CDDA kind shows the CD-Text page and the ISRC group.
  TImageTrackPropForm f(QIcon(), back, QString(), QStringLiteral("Track from an image"), QString());
  // The mode must be set before the sheet is filled, because filling reads it from the track; mode
  // 17 selects the CDDA type at index 2.
  back->SetSectorMode(17);
  FillImageTrackSheet(f, *back);
  f.show();
  EXPECT_TRUE(f.pcProperties->isTabVisible(f.pcProperties->indexOf(f.tsCDText)));
  EXPECT_FALSE(f.gbISRC->isHidden());
  EXPECT_EQ(f.cbTrackType->currentIndex(), 2);
}

TEST_F(TrackSheets, BrowsingToAWaveOfAnotherFormatOffersItsConversion) {
  ORV_REQUIRE_TOOL("sox");
  const std::string samples = Dir + "/samples";
  std::filesystem::create_directories(samples);
  // This is the folder in which the converted file is expected further down.
  GlobalSettings().SetDataPath(2, QString::fromStdString(samples));
  TTreeAudioTrack* t = AddAudio("a.wav");
  const std::string other = Dir + "/talk.wav";
  // The file is 2 seconds of a mono tone at 22050 Hz, which differs from CD audio in both rate and
  // channels.
  auto r = orv::test::RunCommand({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", other, "synth", "2", "sine", "440"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TAudioTrackPropForm f(QIcon(), t, QString(), QStringLiteral("Audiotrack"), QString());
  FillAudioTrackSheet(f, *t);
  auto& dialogs = TDialogService::Instance();

  // No: an error box, the field as it was.
  dialogs.QueueFileAnswer({QString::fromStdString(other)});
  // Answers are queued before the click, because the click runs through the dialogs before it
  // returns.
  dialogs.QueueAnswer(IDNO);
  f.btnSelectWavefile->click();
  auto requests = dialogs.Requests();
  // The three requests are the file dialog, the offer to convert, and the error box that follows
  // the refusal.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Kind, orv::dialogs::TRequestKind::OpenFile);
  EXPECT_EQ(requests[1].Caption, QStringLiteral("Invalid wavefile format"));
  // The flags also carry the buttons, so the mask leaves just the icon to compare.
  EXPECT_EQ(requests[2].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(requests[2].Text.toStdString(), "The audio file \"" + other + "\" is invalid.");
  EXPECT_EQ(f.WAVFileNameEdit->text().toStdString(), Dir + "/a.wav");

  // Yes: the conversion runs behind the program's progress window; the field names the
  // converted file; OK makes it the source.
  InstallProjectWindows();
  // The destructor takes the windows away again even when an ASSERT leaves the test early.
  struct TRemove {
    ~TRemove() { RemoveProjectWindows(); }
  } remove;
  ASSERT_TRUE(orv::project::ConversionRunner());
  // The requests of the refused attempt are dropped before the second one.
  dialogs.ClearRequests();
  dialogs.QueueFileAnswer({QString::fromStdString(other)});
  dialogs.QueueAnswer(IDYES);
  // The conversion has ended by the time the click returns, so the result can be checked at once.
  f.btnSelectWavefile->click();
  const std::string converted = samples + "/talk (CD Format).wav";
  EXPECT_EQ(f.WAVFileNameEdit->text().toStdString(), converted);
  EXPECT_EQ(f.TrackLengthLabel->text(), QStringLiteral("00:02:00"));
  ApplyAudioTrackSheet(f, *t);
  EXPECT_EQ(t->FFileName, converted);
  // Two seconds at 75 sectors each are 150.
  EXPECT_EQ(t->FSectors, 150);
  EXPECT_EQ(t->FTitle, "a");  // the sheet's title stays the track's
}

TEST_F(TrackSheets, Mp3SheetShowsBothTagKinds) {
  ORV_REQUIRE_TOOL("sox");
  ORV_REQUIRE_TOOL("lame");
  const std::string wave = Dir + "/src.wav";
  auto r = orv::test::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wave, "synth", "1", "sine", "440"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string mp3 = Dir + "/tagged.mp3";
  // With this option the encoder writes an ID3v2 tag in addition to the ID3v1 tag, so one file has
  // both.
  r = orv::test::RunCommand({"lame", "--quiet", "--add-id3v2", "--tt", "Tagged", "--ta", "Artist", wave, mp3});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // AddAudio would write a CD wave file under the name, so this track is built by hand around the
  // finished MP3.
  auto track = std::make_unique<TTreeAudioTrack>(Project.get(), 1, true);
  track->SetSourceFile(mp3);
  TTreeAudioTrack* t = static_cast<TTreeAudioTrack*>(Project->AddTrack(std::move(track)));
  TAudioTrackPropForm f(QIcon(), t, QString(), QStringLiteral("Audiotrack"), QString());
  FillAudioTrackSheet(f, *t);
  EXPECT_EQ(f.lblID3Info->text(), QStringLiteral("ID3v1 ID3v2"));
  // Only the start of the text is compared: layer, sample rate and the encoder's default bit rate.
  EXPECT_TRUE(f.lblWaveFormat->text().startsWith(QStringLiteral("MPEG Layer-3\n44100 Hz; 128 kbps")))
      << f.lblWaveFormat->text().toStdString();
  EXPECT_TRUE(f.lblFrameCount->text().endsWith(QStringLiteral(" Frames")));
  // The performer was never typed in; it comes from the file's artist tag.
  EXPECT_EQ(f.edPerformer->text(), QStringLiteral("Artist"));
}

}  // namespace
