// The welcome window "Virtual Discs": start the disc creation wizard, create an empty project of
// one of 13 disc types, open an existing project, or (hidden in this build) start the copier.
// What is done with the choice is the projects node's business; the window only offers it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

#include <vector>

class QCheckBox;
class QFrame;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

// One entry of the disc-type list.
struct TNewProjectItem {
  QString Caption;
  QString Description;
  int DiscType = 0;  // 1 to 13
  int Picture = 0;   // index of the window's disc-type pictures
};

// Whether the window is shown when the program starts: the user's "ShowAtAppStart" below
// "Software\Orv\Discwright\Tips" (false when it is missing or cannot be read).
bool ShowWelcomeAtStart();

// The 13 disc types in the order the window lists them.
const std::vector<TNewProjectItem>& NewProjectItems();

// A text that acts as a link: hand cursor, underlined while the mouse is over it.
class TWelcomeLink : public QLabel {
  Q_OBJECT
 public:
  TWelcomeLink(const QString& text, QWidget* parent);

 signals:
  void clicked();
  void hovered();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TNewWelcomeForm : public QDialog {
  Q_OBJECT
 public:
  explicit TNewWelcomeForm(QWidget* parent = nullptr);
  ~TNewWelcomeForm() override;

  // An existing project offered under "Open an existing Virtual Disc"; Data is kept with it.
  void AddProject(const QString& caption, const QIcon& icon, const QVariant& data);
  // The chosen disc type (0 when none), the chosen project's data (invalid when none).
  int SelectedDiscType() const;
  QVariant SelectedProject() const;
  // How many times a link was clicked while Next was disabled (each beeps).
  int BeepCount() const { return FBeeps; }

  QLabel* imgLogo = nullptr;
  QLabel* lblTopic = nullptr;
  QRadioButton* rbWizard = nullptr;
  QRadioButton* rbNew = nullptr;
  QRadioButton* rbExisting = nullptr;
  QRadioButton* rbCopy = nullptr;
  TWelcomeLink* wlDiscWizard = nullptr;
  TWelcomeLink* wlCreate = nullptr;
  TWelcomeLink* wlOpen = nullptr;
  TWelcomeLink* wlCopy = nullptr;
  TWelcomeLink* Image2 = nullptr;
  QListWidget* lvCDTypes = nullptr;
  QListWidget* lvProjects = nullptr;
  QFrame* pnlTypeDesc = nullptr;
  QLabel* Label1 = nullptr;
  QCheckBox* cbAutoStart = nullptr;
  QCheckBox* cbShowAgent = nullptr;
  QCheckBox* cbUseWizard = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void done(int result) override;

 private:
  void RadioButtonClick(QRadioButton* button);
  void CDTypeSelectionChanged();
  void ProjectSelectionChanged();
  void ListClicked(QListWidget* list, QListWidgetItem* item);
  void LinkClicked();
  void SetDescription(const QString& text);

  bool FUpdating = false;
  int FBeeps = 0;
};
