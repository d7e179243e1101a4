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

// "--help" or "-h" as the first argument: prints the gallery's usage (what it renders, into which
// folder) to standard output and answers true, for the caller to end with 0.
inline bool AskedForHelp(int argc, char** argv, const char* renders) {
  if (argc < 2) return false;
  const QString first = QString::fromLocal8Bit(argv[1]);
  if (first != QLatin1String("--help") && first != QLatin1String("-h")) return false;
  std::printf("usage: %s <output folder>\n  Renders %s to PNG files in the folder (made when missing), offscreen\n"
              "  unless QT_QPA_PLATFORM says otherwise, with private settings and XDG folders unless\n"
              "  ORV_REGISTRY_DIR is set.\n",
              argv[0], renders);
  return true;
}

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

// What every gallery program does first: answers "--help" (0), refuses a missing output folder (2),
// renders offscreen unless QT_QPA_PLATFORM says otherwise and points the settings and XDG folders
// (and Extra) into PrivateDir. Answers -1 when the gallery goes on.
inline int StartGallery(int argc, char** argv, const char* renders, const QTemporaryDir& privateDir,
                        std::initializer_list<const char*> extra = {}) {
  if (AskedForHelp(argc, argv, renders)) return 0;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  UsePrivateFolders(privateDir, extra);
  return -1;
}

}  // namespace orv::gallery
