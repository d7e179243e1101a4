// Keeps the screen saver and the system's sleep away while a writing job runs (the global
// setting DisableScreenSaver): for its lifetime it holds an inhibit of the session's screen saver
// (org.freedesktop.ScreenSaver Inhibit/UnInhibit on the session bus) and a "sleep:idle" block of
// the login manager (org.freedesktop.login1 Inhibit on the system bus, held as the file
// descriptor it hands out). A bus or service that is not there is skipped: the job runs without
// it, said once per program run on stderr where a bus was expected (none is said when the program
// runs with no session bus, or on a machine without a system bus). Every call waits at most a few
// seconds.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstdint>

namespace orv::settings {

class TScreenSaverInhibit {
 public:
  // Reason: the text the desktop shows for the inhibit ("Writing a disc").
  explicit TScreenSaverInhibit(const QString& reason);
  ~TScreenSaverInhibit();  // releases both
  TScreenSaverInhibit(const TScreenSaverInhibit&) = delete;
  TScreenSaverInhibit& operator=(const TScreenSaverInhibit&) = delete;

  bool ScreenSaverInhibited() const { return FHaveCookie; }
  bool SleepInhibited() const { return FSleepLock.isValid(); }

 private:
  bool FHaveCookie = false;
  std::uint32_t FCookie = 0;
  QDBusUnixFileDescriptor FSleepLock;
};

}  // namespace orv::settings
