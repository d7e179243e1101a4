// Renders the data track's and its files' dialogs offscreen, one PNG per page, into the build
// folder (project/forms/tests/gallery), to look at their layout.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTabWidget>

#include "project/ui/AddFilesProgForm.h"
#include "project/DataTrack.h"
#include "project/FolderFile.h"
#include "project/VCD.h"
#include "project/forms/DataTrackPropForm.h"
#include "project/forms/FilePropForm.h"
#include "project/views/GraphicProgForm.h"
#include "tests/support/Gallery.h"

// Fills four dialogs with sample values and saves a picture of each: the data track's sheet page
// by page, a file's sheet and two progress windows. One project built in memory supplies the track
// and the file entry for the two sheets, while the progress windows get their texts directly. Each
// block makes its own form, saves it and hides it before the next one starts. The test passes when
// every save reports success; the layout itself is left for a person to judge.
TEST(DataDialogsGallery, RendersEverySheetPage) {
  const QString out = QStringLiteral(ORV_BINARY_DIR "/project/forms/tests/gallery");
  QDir().mkpath(out);
  bool ok = true;
  TTreeVCD project(QDir(out).filePath(QStringLiteral("Beach.vcd")).toStdString(), false);
  project.MarkLoaded();
  TTreeDataTrack* data = project.AddDataTrack();
  data->FVolumeLabel = "HOLIDAY_2026";
  data->FPublisher = "The Family";
  data->FApplication = "discwright";
  data->FBootEmulation = 1;
  data->FBootFromImage = true;
  data->FBootImageFile = "/home/user/images/freedos-boot-floppy.img";
  data->FAutorun = true;
  data->FAutorunExe = "bin\\Setup.exe";
  data->FAutorunIcon = "bin\\app.ico";
  {
    TDataTrackPropForm form(DataTrackIcon(), QString::fromStdString(data->GetCaption()));
    FillDataTrackSheet(form, *data);
    for (int page = 0; page < form.pcProperties->count(); ++page) {
      form.pcProperties->setCurrentIndex(page);
      // The result is and-ed into ok instead of asserted, so one failed page does not keep the
      // later ones from being saved. The page index goes into the name, so page 0 is saved as
      // DataTrackPropForm-0.
      ok &= orv::gallery::SaveWidget(&form, out, QStringLiteral("DataTrackPropForm-%1").arg(page));
    }
    form.hide();
  }
  {
    // A file of the track whose source is gone from this folder: date and size as stored.
    const QString folder = QDir(out).filePath(QStringLiteral("Beach Photos"));
    QDir().mkpath(folder);
    QFile photo(QDir(folder).filePath(QStringLiteral("Beach at sunset, Algarve 2026.jpeg")));
    if (photo.open(QIODevice::WriteOnly)) photo.write(QByteArray(734003, 'x'));
    // Closing flushes the buffered bytes, so the file has its full 734,003 bytes before the folder
    // is added.
    photo.close();
    data->AddFolder(folder.toStdString(), false);
    // Index 0 works for both because this is the first folder added to the track and the photo is
    // the one file written into it.
    TFolderFile* entry = data->SubFolder(0)->FFiles.Items(0);
    entry->FPriority = 3;
    TPropFormFile form(QIcon(), QStringLiteral("JPEG image"), QString::fromStdString(entry->GetDiskName()));
    FillFileSheet(form, *entry);
    ok &= orv::gallery::SaveWidget(&form, out, QStringLiteral("PropFormFile"));
    form.hide();
  }
  {
    TAddFilesProgForm form;
    form.lblText->setText(QStringLiteral("Adding Files from Folder \"/home/user/Pictures/Holiday 2026\"..."));
    ok &= orv::gallery::SaveWidget(&form, out, QStringLiteral("AddFilesProgForm"));
    form.hide();
  }
  {
    TGraphicProgForm form;
    form.setWindowTitle(QStringLiteral("Displaying files..."));
    form.InformationLabel->setText(QStringLiteral("Reading file information."));
    form.SetMax(2500);
    form.SetPosition(1100);
    ok &= orv::gallery::SaveWidget(&form, out, QStringLiteral("GraphicProgForm"));
    form.hide();
  }
  EXPECT_TRUE(ok);
}
