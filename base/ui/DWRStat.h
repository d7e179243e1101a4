// The shared waiting box: a centred box with a text and an optional icon, shown and hidden by two
// routines. It exists at most once: a second ShowStatusWindow while it is shown only changes its
// text, and the first HideStatusWindow closes it. While it is shown, the program's other windows
// are disabled; hiding it enables them and shows the previously active window again.
//
// Both routines may be called from any thread; a worker's call is carried out on the main thread.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// IconName: "-1" hides the icon; any other value names an icon of the program's resources.
void ShowStatusWindow(const QString& text, const QString& caption = QString(),
                      const QString& iconName = QStringLiteral("-1"));
void HideStatusWindow();

class TStatusForm : public QDialog {
  Q_OBJECT
 public:
  explicit TStatusForm(QWidget* parent = nullptr);
  // Lays out the box for a text, a caption (kept when empty) and an icon ("-1" none).
  void Setup(const QString& text, const QString& caption, const QString& iconName);

  QLabel* StatusTextLabel = nullptr;
  QLabel* StatusImage = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}
};

// The box while shown, else nullptr (tests).
TStatusForm* StatusWindow();
