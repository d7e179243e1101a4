// Where read tracks go: the save dialog for the last (or only) track sets its file, range and MP3
// choice; the folder form for several tracks sets the type and the folder of the tracks from the
// chosen one on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTreeView>
#include <QTimer>

#include "device/dialogs/ReadTrackDlg.h"
#include "project/forms/ReadTrackSave.h"
#include "engine/ReadTrackList.h"
#include "tests/support/DialogScript.h"
#include "tests/support/TestSupport.h"

namespace {

// These tests drive ShowReadTrackSaveDialog with a scripted user and then look at the track list
// it changed. Record builds the disc's track records, and AddTrack puts them into the list with
// their titles. A track with others after it brings up the folder form, while the only track
// brings up the file dialog with its range panel. OnDialog has to be given its script before the
// call, since the call blocks until the dialog is closed.
orv::hw::TTrackInfo Record(int number, std::uint8_t kind, std::int32_t start, std::int32_t length) {
  orv::hw::TTrackInfo r{};
  r.TrackNumber = static_cast<std::uint8_t>(number);
  r.TrackKind = kind;
  // In a CD's control field, the bit with value 4 marks a data track.
  r.Control = kind == tkAudio ? 0 : 4;
  r.Start = start;
  r.Length = length;
  r.Pregap = 0;
  r.Postgap = 0;
  return r;
}

using orv::test::OnDialog;

TEST(ReadTrackSave, SeveralTracksGoIntoAFolderAsWaveOrMp3) {
  const std::string dir = orv::test::MakeTempDir("savefolder");
  TReadTrackList list(nullptr, nullptr);
  TDeviceCDTrack* first = list.AddTrack(Record(1, tkAudio, 0, 300), "01 One");
  TDeviceCDTrack* second = list.AddTrack(Record(2, tkAudio, 300, 300), "02 Two");
  OnDialog<TSelectAudioFolderForm>([dir](TSelectAudioFolderForm* form) {
    EXPECT_EQ(form->windowTitle(), "Browse for Folder");
    EXPECT_EQ(form->cbImageType->count(), 2);
    EXPECT_EQ(form->cbImageType->currentText(), "Wave Audio File");
    EXPECT_TRUE(form->cbImageType->isEnabled());
    // The second entry is MP3; it sets ToMP3 and the extension of the file names.
    form->cbImageType->setCurrentIndex(1);
    form->SetFolder(QString::fromStdString(dir));
    form->accept();
  });
  ASSERT_TRUE(ShowReadTrackSaveDialog(list, *first));
  EXPECT_TRUE(list.ToMP3);
  EXPECT_EQ(first->FileName, dir + "/01 One.mp3");
  // The first track was chosen, so the second one after it gets a name too: folder, title and
  // extension.
  EXPECT_EQ(second->FileName, dir + "/02 Two.mp3");

  // The second call needs a script of its own; a rejected form makes the call return false.
  OnDialog<TSelectAudioFolderForm>([](TSelectAudioFolderForm* form) { form->reject(); });
  EXPECT_FALSE(ShowReadTrackSaveDialog(list, *first));
}

TEST(ReadTrackSave, DataTracksOfferOnlyTheImageTypeAndOkWaitsForAFolder) {
  const std::string dir = orv::test::MakeTempDir("savefolder");
  TReadTrackList list(nullptr, nullptr);
  TDeviceCDTrack* first = list.AddTrack(Record(1, tkMode1, 0, 300), "01 Data");
  list.AddTrack(Record(2, tkMode1, 300, 300), "02 Data");
  OnDialog<TSelectAudioFolderForm>([dir](TSelectAudioFolderForm* form) {
    EXPECT_EQ(form->cbImageType->count(), 1);
    EXPECT_EQ(form->cbImageType->currentText(), "ISO Image");
    EXPECT_EQ(form->SelectedType(), 0);
    EXPECT_FALSE(form->cbImageType->isEnabled());  // nothing to choose
    // An invalid index leaves no folder selected, the state in which OK must be disabled.
    form->stvAudioFolder->setCurrentIndex(QModelIndex());
    auto* ok = form->findChild<QPushButton*>(QStringLiteral("btnOk"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->isEnabled());
    form->SetFolder(QString::fromStdString(dir));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(form->Folder(), QString::fromStdString(dir));
    // OK is clicked rather than accept() called, so the button's own connection is tested as well.
    ok->click();
  });
  ASSERT_TRUE(ShowReadTrackSaveDialog(list, *first));
  EXPECT_FALSE(list.ToMP3);
  EXPECT_EQ(list.DestinationFolder, dir);
}

TEST(ReadTrackSave, TheLastTrackGetsAFileAndARange) {
  const std::string dir = orv::test::MakeTempDir("savefile");
  TReadTrackList list(nullptr, nullptr);
  TDeviceCDTrack* data = list.AddTrack(Record(1, tkMode1, 1000, 500), "Track 01");
  OnDialog<TReadTrackDialog>([dir](TReadTrackDialog* d) {
    EXPECT_EQ(d->nameFilters(), (QStringList{"ISO Image (*.iso)", "All Files (*)"}));
    // A data track's range is given in sectors, not as a time.
    EXPECT_FALSE(d->Panel->TimeMode);
    EXPECT_EQ(d->Panel->Length, 500);
    d->Panel->SetStartPosition(10);
    d->Panel->SetLength(20);
    d->selectFile(QString::fromStdString(dir + "/part.iso"));
    // QFileDialog's accept() is protected, but it is public in QDialog, and the virtual call still
    // reaches the file dialog's version.
    static_cast<QDialog*>(d)->accept();   // the file dialog's own accept, as its Save button
  });
  ASSERT_TRUE(ShowReadTrackSaveDialog(list, *data));
  EXPECT_EQ(data->FileName, dir + "/part.iso");
  // The panel counts from the start of the track: 1000 + 10 = 1010.
  EXPECT_EQ(data->ReadAddress, 1010);
  EXPECT_EQ(data->Length, 20);
  EXPECT_FALSE(list.ToMP3);
}

}  // namespace
