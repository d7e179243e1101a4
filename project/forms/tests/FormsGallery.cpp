// Renders the project's windows offscreen and saves each as a PNG in the build folder
// (project/forms/tests/gallery), to look at their layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "tests/support/FakeDrive.h"
#include "project/DataTrack.h"
#include "project/ui/OverwriteDlgs.h"
#include "project/forms/FolderPropForm.h"
#include "project/ui/PropFormVCD.h"
#include "project/VCD.h"
#include "project/forms/LayoutDialogs.h"
#include "project/forms/NewTrackWizard.h"
#include "project/forms/WizardSteps.h"
#include "project/forms/ProjectProperties.h"
#include "project/forms/WriteSettingsDlg.h"
#include "ui_DeleteFileDlg.h"
#include "ui_JolietCutForm.h"
#include "ui_OverwriteFilesDlg.h"
#include "ui_PropFormVCD.h"
#include "ui_WriteSettingsDlg.h"

#include "tests/support/Gallery.h"

namespace {

// Shared by the test and Save: the test sets it before the first window is saved, and nothing
// changes it afterwards.
QString gOut;

// A failed picture is reported under its name and the flag is handed back without stopping, so one
// bad window does not keep the others from being rendered.
bool Save(QWidget* w, const QString& name) {
  const bool ok = orv::gallery::SaveWidget(w, gOut, name);
  EXPECT_TRUE(ok) << name.toStdString();
  w->hide();
  return ok;
}

class TGalleryRecorder : public TFakeDrive {
 public:
  TGalleryRecorder(const std::string& name, char letter) : TFakeDrive(name, false) { FInfo.DriveLetter = letter; }
  std::int32_t GetRecorderInfo(TRecorderInfo* info) override {
    // The caller's struct is cleared first, so whatever the lines below leave alone reads as zero;
    // clearing it later would wipe them.
    std::memset(info, 0, sizeof *info);
    // The speeds are a bit mask: bits 0, 3, 7, 15 and 23 together give 0x808089.
    info->WriteSpeeds = (1u << 0) | (1u << 3) | (1u << 7) | (1u << 15) | (1u << 23);
    info->MediumClass = 254;
    info->FeatureLevel = 16;
    for (int m = 0; m < 3; ++m) info->Methods[m].Supported = info->Methods[m].Simulation = 1;
    return HW_OK;
  }
};

}  // namespace

TEST(FormsGallery, RendersEveryWindow) {
  gOut = QStringLiteral(ORV_BINARY_DIR "/project/forms/tests/gallery");
  QDir().mkpath(gOut);
  bool ok = true;
  {
    // Both drives are declared before the dialog and so are released after it; the dialog never
    // outlives these references.
    ComPtr<ICDRDevice> e(new TGalleryRecorder("ORV Virtual CD-RW", 'E'));
    ComPtr<ICDRDevice> g(new TGalleryRecorder("ORV Virtual DVD-RW", 'G'));
    TWriteSettingsDlg d;
    d.SetNoVerify(false);
    d.SetHasAudio(false);
    d.SetHasData(true);
    d.FillDevices({e, g});
    d.SelectDevice(nullptr);
    ok &= Save(&d, QStringLiteral("WriteSettingsDlg"));
    // The box is ticked only after the first picture, which therefore shows the dialog as it
    // opens. The pictures that follow are numbered from page 0.
    d.ui()->cbAdvanced->setChecked(true);
    for (int page = 0; page < d.ui()->pnlAdvanced->count(); ++page) {
      d.ui()->pnlAdvanced->setCurrentIndex(page);
      ok &= Save(&d, QStringLiteral("WriteSettingsDlg-Advanced-%1").arg(page));
    }
  }
  {
    TJolietCutForm f;
    // 90 letters plus the 22 characters of the ending make 112, well over the 64 characters Joliet
    // allows, so the form has something to cut.
    f.SetFileName(QString(90, QLatin1Char('a')) + QStringLiteral(" holiday pictures.jpeg"));
    ok &= Save(&f, QStringLiteral("JolietCutForm"));
  }
  {
    TDeleteFileDlg d;
    d.SetQuestion(QStringLiteral("The file \"/home/user/Documents/report.odt\" does not exist. Should this file be deleted?"),
                  QStringLiteral("/home/user/Documents/report.odt"));
    ok &= Save(&d, QStringLiteral("DeleteFileDlg"));
  }
  {
    TOverwriteFilesDlg d(false);
    d.ui()->lblText->setText(QStringLiteral("This folder contains a file named \"report.odt\"."));
    d.ui()->lblExisting->setText(TOverwriteFilesDlg::FileDescription({"/disc/Docs/report.odt", 48213, 46000.4, false}));
    d.ui()->lblNew->setText(TOverwriteFilesDlg::FileDescription({"/home/user/report.odt", 51002, 46003.7, false}));
    ok &= Save(&d, QStringLiteral("OverwriteFilesDlg"));
  }
  {
    TTreeVCD project(QDir(gOut).filePath(QStringLiteral("Holiday.vcd")).toStdString(), false);
    // The project is filled in memory and not read from Holiday.vcd, so it is marked as loaded
    // before anything is added.
    project.MarkLoaded();
    project.FTitle = "Holiday 2026";
    project.FArtist = "The Family";
    TTreeDataTrack* data = project.AddDataTrack();
    data->FVolumeLabel = "HOLIDAY";
    data->FPublisher = "The Family";
    {
      const QString folder = QDir(gOut).filePath(QStringLiteral("Holiday Pictures"));
      // The folder has to be on disk before it is added by its path; mkpath also succeeds when an
      // earlier run left it there.
      QDir().mkpath(folder);
      data->AddFolder(folder.toStdString(), false);
      TFolderPropForm f(data->SubFolder(0));
      // The counts are given by hand, so no counting has to finish first. The last two agree:
      // 15,360 sectors of 2,048 bytes are 31,457,280 bytes.
      f.ContentsCounted({2, 48, 31457280, 15360});
      ok &= Save(&f, QStringLiteral("FolderPropForm"));
    }
    TPropFormVCD d;
    FillProjectProperties(d, project);
    for (QWidget* page : {d.ui()->tsGeneral, d.ui()->tsExtended, d.ui()->tsVolumeInfo, d.ui()->tsDates,
                          d.ui()->tsBoot, d.ui()->tsFilesystems, d.ui()->tsFilter}) {
      d.ui()->pcPages->setCurrentWidget(page);
      // The page's object name keeps the pictures apart; with a fixed name each page would
      // overwrite the one before.
      ok &= Save(&d, QStringLiteral("PropFormVCD-") + page->objectName());
    }
  }
  {
    // The wizard's pages that the explorer's wizard walks do not pass: an image track, and the
    // data disc's pages as a disc type opens them.
    TTreeVCD project(QDir(gOut).filePath(QStringLiteral("Wizard.vcd")).toStdString(), false);
    project.MarkLoaded();
    // Each pair is a disc type and a page. All four rounds share one project, so a round may find
    // tracks that an earlier one created.
    for (const auto& [type, page] : {std::pair<int, int>{6, wpImageFile}, {2, wpVolume}, {2, wpDiscSize}, {0, wpAudioFiles}}) {
      TProjectWizardSteps steps(&project);
      TNewTrackWizard* w = steps.Create(0, static_cast<std::uint8_t>(type));
      w->ShowPage(page);
      w->RefreshHeader();
      ok &= Save(w, QStringLiteral("NewTrackWizard-type%1-page%2").arg(type).arg(page));
    }
  }
  EXPECT_TRUE(ok);
}
