// Points the program's title-recognition settings at a test server while the object lives, and
// puts the user's server, port and address back afterwards.
#pragma once

#include <QString>

#include "burner/cddb/CDDBSettings.h"

namespace orv::test {

class TUseCddbServer {
 public:
  explicit TUseCddbServer(int port)
      : FSettings(CDDBSettings()), FServer(FSettings.CurrentServer), FEMail(FSettings.EMail), FPort(FSettings.CurrentPort) {
    FSettings.CurrentServer = QStringLiteral("127.0.0.1");
    FSettings.CurrentPort = port;
    FSettings.EMail = QStringLiteral("tester@example.org");
  }
  ~TUseCddbServer() {
    FSettings.CurrentServer = FServer;
    FSettings.CurrentPort = FPort;
    FSettings.EMail = FEMail;
  }
  TUseCddbServer(const TUseCddbServer&) = delete;
  TUseCddbServer& operator=(const TUseCddbServer&) = delete;

 private:
  TCDDBSettings& FSettings;
  QString FServer, FEMail;
  int FPort;
};

}  // namespace orv::test
