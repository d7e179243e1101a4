// reelmark's tips window "Welcome": a tip of the day from the tips file beside the program (in
// the user's language, else English, else the built-in tips), the shortcuts to a new disc and
// the manual, and the "Show this when the program is started" choice.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class TMainForm;
class TSettingsObject;
class TWebLink;

namespace orv::authoring::ui {

// The tips of the first section of the tips file for the language code (two letters, compared
// without regard to case), else of the first "EN" section. The file is a sequence of sections
//   LANG <code> { 'tip' <separator> 'tip' <separator> ... }
// of identifiers, quoted strings ('' stands for one quote), numbers and one-character symbols.
struct TTipsReading {
  bool Found = false;  // a section for the language (or, failing that, for English) was found
  QStringList Tips;    // the tips of the section found; empty when none was found or it held none
  bool Complete = true;  // false: the text broke the grammar at Line, and Tips holds what was read
  int Line = 0;
  QString Problem;
};
TTipsReading ReadTipsFile(const QByteArray& text, const QString& language);

// The built-in tips (13, the last one empty).
QStringList BuiltInTips();

class TWelcomeForm : public QDialog {
  Q_OBJECT
 public:
  // The window for the settings object; the language code defaults to the user's locale's and
  // the tips file to "TIPS.INF" in the installation's data folder (share/orv).
  explicit TWelcomeForm(TSettingsObject& settings, QWidget* parent = nullptr, QString language = QString(),
                        QString tipsFile = QString());

  QLabel* lblHeading = nullptr;  // "Did you know?"
  QLabel* lblWelcome = nullptr;
  QLabel* lblTip = nullptr;
  QCheckBox* cbShowAtStart = nullptr;
  QPushButton* btnNextTip = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnVersionInfo = nullptr;  // hidden
  TWebLink* lnkNewDisc = nullptr;
  TWebLink* lnkNewVCD2 = nullptr;
  TWebLink* lnkNextTip = nullptr;
  TWebLink* lnkManual = nullptr;

  // What the links run: the main window's "new Video CD 1.1" and "new Video CD 2.0" actions,
  // and its help (0 the contents, 200 the version topic).
  std::function<void()> OnNewVCD1, OnNewVCD2;
  std::function<void(int topic)> OnHelp;

  const QStringList& Tips() const { return FTips; }
  int TipIndex() const { return FIndex; }
  QString TipsProblem() const { return FProblem; }  // where a damaged tips file stopped; empty when read whole
  void NextTip();

  void done(int r) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TSettingsObject& FSettings;
  QStringList FTips;
  int FIndex = -1;
  QString FProblem;
};

// The Tips action: the tips window, modally.
void ShowTipsWindow(TMainForm& main);

}  // namespace orv::authoring::ui
