// The main window of the album tests: a player that plays nothing and a German user in a zone
// an hour east of UTC (PAL), so that nothing of the machine decides.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "authoring/ui/MainForm.h"

namespace orv::authoring::ui::test {

class TStandInPlayer : public TVideoPlayer {
 public:
  QWidget* VideoWindow() override { return &FWindow; }
  void PlayFile(const QString&) override {}
  void Play() override {}
  void Pause() override {}
  void Stop() override {}

 private:
  QWidget FWindow;
};

inline TMainFormEnvironment AlbumTestEnvironment() {
  TMainFormEnvironment env;
  env.UserLanguage = [] { return QLocale::German; };
  env.TimeZoneBias = []() -> std::optional<int> { return -60; };
  env.MakePlayer = [] { return std::make_unique<TStandInPlayer>(); };
  return env;
}

}  // namespace orv::authoring::ui::test
