/*
 * Supplies a writing job with its services (recorders, settings, windows) and turns the chosen
 * write settings into engine settings, a recorder list and log lines. One services object is built
 * on first use from defaults, then the progress display factory, then the window installer.
 * Factory and installer are stored apart from that object, so rebuilding it applies them again. On
 * the settings side, SetHasData decides whether verifying is possible, and the engine settings and
 * the log both follow that result.
 */
#include "project/jobs/JobServices.h"

#include <QCoreApplication>

#include <cstdio>

#include "base/settings/DWRSett.h"
#include "base/appsettings/Settings.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "project/jobs/LogReports.h"
#include "platform/win/DialogService.h"

namespace {

std::vector<ComPtr<ICDRDevice>> LibraryRecorders() {
  std::vector<ComPtr<ICDRDevice>> out;
  ComPtr<IHardwareList> devices = HardwareDevices();
  if (!devices) return out;
  for (int i = 0; i < devices->GetCount(); ++i) {
    // An item that can't be fetched, isn't a recorder, fails its info query or is read-only is
    // skipped; the rest keep the library's order.
    ComPtr<IUnknown> item;
    if (devices->GetItem(i, item.Put()) != S_OK) continue;
    ComPtr<ICDRDevice> recorder = item.As<ICDRDevice>();
    TDeviceInfo info{};
    if (recorder && recorder->GetDeviceInfo(&info) == HW_OK && !info.ReadOnly) out.push_back(recorder);
  }
  return out;
}

std::function<std::unique_ptr<TStatusDisplay>(bool, QWidget*)>& ProgressDisplayFactory() {
  static std::function<std::unique_ptr<TStatusDisplay>(bool, QWidget*)> factory;
  return factory;
}

std::function<void(TJobServices&)>& WindowServices() {
  static std::function<void(TJobServices&)> install;
  return install;
}

TJobServices DefaultServices() {
  TJobServices s;
  s.Recorders = LibraryRecorders;
  // The program's "when to show the summary" setting (WizardSettings' DisplaySummary).
  s.DisplaySummary = [] { return static_cast<int>(WizardSettings().FDisplaySummary); };
  s.ShutDownAfterWrite = [] { return GlobalSettings().ShutDownAfterWrite(); };
  s.JukeSim = [] {
    const QStringList args = QCoreApplication::arguments();
    return args.size() > 1 && args[1].compare(QStringLiteral("/jukesim"), Qt::CaseInsensitive) == 0;
  };
  // The windows (the progress window, the writing summary, the shut-down countdown) come from
  // the program's window library when it installed them.
  s.NewProgressDisplay = ProgressDisplayFactory();
  // Runs last, so the installer can replace any default above, the progress display included. It
  // must work on the reference it is given: calling JobServices() here during the first build
  // would re-enter that static's initialization.
  if (WindowServices()) WindowServices()(s);
  return s;
}

}  // namespace

TJobServices& JobServices() {
  static TJobServices services = DefaultServices();
  return services;
}

// Assigns into the same object, so references already handed out stay valid but see the new
// values.
void ResetJobServices() { JobServices() = DefaultServices(); }

void SetProgressDisplayFactory(std::function<std::unique_ptr<TStatusDisplay>(bool, QWidget*)> factory) {
  // Stored before JobServices() is called, as a first call builds the defaults from it; hence a
  // copy here and the move below.
  ProgressDisplayFactory() = factory;
  JobServices().NewProgressDisplay = std::move(factory);
}

void SetJobWindowServices(std::function<void(TJobServices&)> install) {
  WindowServices() = std::move(install);
  // If this is the first use, JobServices() already runs the installer while building, so it runs
  // twice and must tolerate that.
  if (WindowServices()) WindowServices()(JobServices());
}

void TWriteSettingsSource::SetHasData(bool value) {
  HasData = value;
  // Computed only from the flags as they stand now, so NoVerify and HasAudio must be set before
  // this call.
  VerifyEnabled = HasData && !NoVerify && !HasAudio;
}

QString TWriteSettingsSource::VerifyNotDoneText() const {
  if (!Verify || VerifyEnabled) return QString();
  if (HasAudio && HasData)
    return QStringLiteral("the project holds audio tracks, and a disc with audio tracks is not verified (its data "
                          "track neither)");
  if (HasAudio) return QStringLiteral("the project holds audio tracks, and a disc with audio tracks is not verified");
  if (NoVerify)
    return QStringLiteral("the project holds image tracks of Mode 2, audio or Video CD sectors, which are not "
                          "verified");
  return QStringLiteral("the project holds no data track to verify");
}

void TWriteSettingsSource::GetSettings(TCreationSettings& settings) {
  settings.OnTheFly = OnTheFly;
  settings.ClosingMethod = ClosingMethod;
  settings.VerifyAfterWrite = Verify && VerifyEnabled;
  settings.WriteSpeed = WriteSpeed;
  settings.WriteMethod = WriteMethod;
  // 2 is "Simulation and write" in the log's list below.
  settings.WriteAfterSimulation = Simulation == 2;
  settings.EjectAfterWrite = EjectAfterWrite;
}

void TWriteSettingsSource::ApplyDevices(TCDCreator& creator) {
  creator.Recorders.clear();
  // Explicit destinations win over the single selection; with neither, the creator's list stays
  // empty.
  if (!Destinations.empty())
    creator.Recorders = Destinations;
  else if (Selected)
    creator.Recorders.push_back(Selected);
}

void TWriteSettingsSource::AddSettingsToLog(QStringList& log) {
  static const char* const kMethods[] = {"Track at once", "Session at once", "Disc at once", "Raw"};
  static const char* const kClosing[] = {"Leave disc open", "Close disc", "Close session"};
  static const char* const kSimulation[] = {"No simulation", "Simulation only", "Simulation and write",
                                            "Simulation, then ask"};
  // The values index these lists directly, so their order must match; an out-of-range value logs
  // an empty text.
  auto pick = [](const char* const* list, int n, int i) {
    return QString::fromLatin1(i >= 0 && i < n ? list[i] : "");
  };
  log << ComboLine(QStringLiteral("&Write speed:"),
                   WriteSpeed <= 0 ? QStringLiteral("Maximum") : QStringLiteral("%1x").arg(WriteSpeed));
  log << ComboLine(QStringLiteral("Write &method:"), pick(kMethods, 4, WriteMethod));
  log << ComboLine(QStringLiteral("&Closing method:"), pick(kClosing, 3, ClosingMethod));
  log << ComboLine(QStringLiteral("&Simulation:"), pick(kSimulation, 4, Simulation));
  log << CheckBoxLine(QStringLiteral("Write to &hard disk first"), !OnTheFly);
  log << CheckBoxLine(QStringLiteral("&Verify destination media after write"), Verify && VerifyEnabled);
  log << QString();
}
