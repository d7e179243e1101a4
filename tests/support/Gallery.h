// Shared pieces of the gallery programs that render windows to PNG files for a person to look at.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace orv::gallery {

// Shows the widget, lets it lay itself out and saves it as <folder>/<name>.png; says what it wrote.
inline bool SaveWidget(QWidget* w, const QString& folder, const QString& name) {
  w->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Unless the caller set up its own folders, points the registry, the XDG folders and the given
// extra variables at folders inside `privateDir`, so a gallery never touches the user's settings.
inline void UsePrivateFolders(const QTemporaryDir& privateDir, std::initializer_list<const char*> extra = {}) {
  if (std::getenv("ORV_REGISTRY_DIR") != nullptr) return;
  auto use = [&](const char* var) {
    const QString dir = privateDir.filePath(QString::fromLatin1(var));
    QDir().mkpath(dir);
    setenv(var, qPrintable(dir), 1);
  };
  for (const char* var : {"ORV_REGISTRY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                          "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    use(var);
  for (const char* var : extra) use(var);
}

}  // namespace orv::gallery
