// Renders the data track's and its files' dialogs offscreen, one PNG per page, into the build
// folder (project/forms/tests/gallery), to look at their layout.
#include <gtest/gtest.h>

#include <QDir>
#include <QTabWidget>

#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/forms/DataTrackPropForm.h"
#include "tests/support/Gallery.h"

TEST(DataDialogsGallery, RendersEverySheetPage) {
  const QString out = QStringLiteral(ORV_BINARY_DIR "/project/forms/tests/gallery");
  QDir().mkpath(out);
  bool ok = true;
  TTreeVCD project(QDir(out).filePath(QStringLiteral("Holiday.vcd")).toStdString(), false);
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
      ok &= orv::gallery::SaveWidget(&form, out, QStringLiteral("DataTrackPropForm-%1").arg(page));
    }
    form.hide();
  }
  EXPECT_TRUE(ok);
}
