// copyloom: the disc copier.
#include <QApplication>


#include "base/tools/StartFlags.h"
#include "apps/copyloom/CopyloomStart.h"
#include "copier/CopyModel.h"
#include "copier/automation/CopierAutomation.h"
#include "copier/ui/CDCopyForm.h"

namespace {

const char kUsage[] =
    "usage: copyloom                 the copier's window\n"
    "       copyloom /discimage      starts with the hard disk image as the source (asks for it)\n"
    "       copyloom /jukesim        every write pass of a job only simulates\n"
    "       copyloom /Automation     serves automation clients on the session bus, without a window\n"
    "       copyloom --help          this text\n"
    "A second start brings the running copier to the front and ends.\n"
    "Settings:       $ORV_REGISTRY_DIR, else $XDG_CONFIG_HOME/orv/registry\n"
    "Virtual drives: $ORV_VDRIVE_DIR, else $XDG_DATA_HOME/orv/vdrives (managed with vdrive)\n";

// A client's copy runs as the hidden window's job, on its status display (the writing progress
// window of an automation run).
class TWindowCopyJobRunner : public orv::copier::ICopyJobRunner {
 public:
  explicit TWindowCopyJobRunner(TCDCopyForm& form) : FForm(form) {}
  bool JobRunning() const override { return FForm.JobRunning(); }
  void StartJob(orv::copier::TCopyJobSetup setup, const TCopyProfile& profile, TJobDone done) override {
    FForm.RunAutomationSetup(std::move(setup), profile, std::move(done));
  }

 private:
  TCDCopyForm& FForm;
};

}  // namespace

int main(int argc, char** argv) {
  if (PrintUsageWhenAsked(argc, argv, kUsage)) return 0;
  if (const int rc = RefuseUnknownArguments(argc, argv, "copyloom",
                                            {"/discimage", "/jukesim", "/Automation", "/Embedding", "-Embedding"},
                                            TStartFiles::None);
      rc >= 0)
    return rc;
  UseOffscreenForHiddenStart(argc, argv);
  const auto window = MakeWindowApplication<QApplication>(
      argc, argv, "copyloom",
      "QT_QPA_PLATFORM=offscreen runs it unseen, \"copyloom /Automation\" serves automation clients and clcmd copies "
      "without one");
  if (!window) return 1;
  QApplication& app = *window;
  // The file version automation clients read (App.Version).
  app.setApplicationVersion(QStringLiteral(ORV_SUITE_VERSION));
  TCopyloomHooks hooks;
  // A "/Automation" start serves the clients on the session bus; its copies start from the
  // program's current profile and run as the (hidden) window's jobs, whose model pauses the
  // changer status threads of its trees while one runs.
  hooks.ServeAutomation = [](QApplication& application, orv::copier::TCopyModel&, TCDCopyForm& form,
                             TCopySettings& settings) {
    TWindowCopyJobRunner jobs(form);
    return ServeCopyloomAutomation(application, &settings, {}, &jobs);
  };
  return RunCopyloom(app, app.arguments().mid(1), hooks);
}
