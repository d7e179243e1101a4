// The about box and the hyperlink label.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QUrl>

class QTreeWidget;

// A label that behaves like a hyperlink: a hand cursor, HoverFont while the mouse is over it,
// and a click that opens URL. Only http and https addresses are opened; any other URL is
// refused with a message. With an empty URL a click emits clicked() instead.
class TWebLink : public QLabel {
  Q_OBJECT
 public:
  explicit TWebLink(QWidget* parent = nullptr);
  QString URL;
  QFont HoverFont;
  // Opens an http(s) address with the desktop's browser; false (nothing opened) otherwise.
  static bool OpenWebAddress(const QString& url);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QFont FSavedFont;
  bool FHovering = false;
};

class TAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutDlg(QWidget* parent = nullptr);
  QLabel* imgAppIcon = nullptr;
  QLabel* lblAppTitle = nullptr;
  QLabel* lblOEMString = nullptr;
  TWebLink* Label2 = nullptr;
  QTreeWidget* lvModules = nullptr;
  // One row for a module file: a name without folder is looked for in the system's library
  // folder and then in the program's folders (the program's copy wins); no row when no file
  // exists. Columns: display name, version, date, folder. Linux files carry no version: the
  // caller gives the one it knows ("5.0.0.0", the suite's own programs), else it stays empty.
  void AddModuleInfo(const QString& fileName, const QString& displayName, const QString& version = QString());
  // A dotted version of four numbers as the list shows it: "5.2.1.7" gives "5.2.1.07"; anything
  // else gives an empty text.
  static QString VersionText(const QString& dotted);
};
