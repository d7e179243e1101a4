// The about box's credits, shared by the suite's programs: typing a fixed word while the box has
// the focus turns it into a full-screen black display where two labels fade the credit lines in
// and out, one large and red, one small and grey, each at a new random place after it has faded
// out. Each program gives its word, its lines and how the word is typed.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class QDialog;
class QLabel;
class QTimer;

namespace orv::ui {

// The letters typed so far towards the word; other keys leave it alone.
class TCreditsWord {
 public:
  explicit TCreditsWord(QString word = QStringLiteral("ORV")) : FWord(std::move(word)) {}
  // Takes a typed letter (A to Z, either case). True when it continues the word (the key is
  // consumed); a letter that does not restarts the collection, from itself when it begins the word.
  bool Feed(QChar letter);
  bool Complete() const { return FTyped == FWord; }

 private:
  QString FWord;
  QString FTyped;
};

// One label's fading: brightness goes up by the step to near 255, then down to exactly 0, where
// the label moves on to the next line.
struct TCreditFade {
  int Brightness = 0;
  int Step = 20;
  bool WordWrapped = false;
};

// One timer tick for a label; `line` is the counter both labels share. True when the label faded
// out and moved on to the next line (the caller places it anew).
bool AdvanceCreditFade(TCreditFade& fade, int& line, int lineCount);

// What a program's credits are.
struct TCreditsOptions {
  QString Word = QStringLiteral("ORV");
  QStringList Lines;
  // Letters count only while Alt is held (plain letters, Tab and arrows leave the word alone).
  bool AltHeld = false;
  // The OK button goes just beyond the bottom-right corner (still the default and cancel
  // button: Enter and Escape close the box); otherwise it stays visible in the corner.
  bool OkOutOfSight = false;
};

// Watches an about box for the word and runs the credits in it.
class TAboutCredits : public QObject {
  Q_OBJECT
 public:
  // Watches `box` and every widget in it; `ok`: the button that stays.
  TAboutCredits(QDialog& box, QWidget& ok, TCreditsOptions options);
  bool Showing() const { return FShowing; }
  QLabel* Label(int i) const { return FLabels[i]; }
  const QStringList& Lines() const { return FOptions.Lines; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Start();
  void Tick();
  void Place(int i, bool middleHalf);
  void Paint(int i);

  QDialog& FBox;
  QWidget& FOk;
  TCreditsOptions FOptions;
  TCreditsWord FWord;
  bool FShowing = false;
  QLabel* FLabels[2] = {nullptr, nullptr};
  TCreditFade FFades[2];
  int FLine = 0;
  QTimer* FTimer = nullptr;
};

// The credits of the suite's own about box (discwright's and the copier's): the word "WRITE"
// typed with Alt held, the OK button out of sight. Watches `box`, whose button box keeps the OK
// button; null (no credits) when the box has no button box.
TAboutCredits* AddSuiteCredits(QDialog& box);

}  // namespace orv::ui
