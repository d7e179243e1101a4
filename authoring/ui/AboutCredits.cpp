/*
 * Turns the about box into a full-screen credits show once a certain word has been typed in it.
 * Key presses pass through the event filter to the word matcher, and the completed word starts the
 * show. From then on a timer fades two labels in and out; both take their texts through one shared
 * line counter, so the lines alternate between them.
 */
#include "authoring/ui/AboutCredits.h"

#include <QCursor>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace orv::authoring::ui {

// Returns whether the letter continues or restarts the word. Letters are compared in upper case,
// and other characters return false without clearing what was typed.
bool TCreditsWord::Feed(QChar letter) {
  const QChar c = letter.toUpper();
  if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
  FTyped += c;
  if (FWord.startsWith(FTyped)) return true;
  // A wrong letter may itself begin a new try, so it is kept when the word starts with it.
  FTyped = FWord.startsWith(c) ? QString(c) : QString();
  return !FTyped.isEmpty();
}

// A label moves on when its brightness lands exactly on 0, so the start value must be a multiple
// of the step. With step 20 it climbs to 240, where 240 >= 235 turns it round, and is back at 0
// after 24 ticks; from -100 it first waits 5 ticks.
bool AdvanceCreditFade(TCreditFade& fade, int& line, int lineCount) {
  fade.Brightness += fade.Step;
  if (fade.Brightness < 0) return false;
  if (fade.Brightness >= 255 - std::abs(fade.Step)) fade.Step = -std::abs(fade.Step);
  if (fade.Brightness != 0) return false;
  fade.WordWrapped = false;
  fade.Step = std::abs(fade.Step);
  if (++line >= lineCount) {
    // Back at the first line, which Paint draws large and red.
    line = 0;
    fade.WordWrapped = true;
  }
  return true;
}

QStringList TAboutCredits::Lines() {
  return {QStringLiteral("Reelmark"),         QStringLiteral("Video CDs"),   QStringLiteral("Photo albums"),
          QStringLiteral("Made by the ORV team"), QStringLiteral("With FFmpeg"), QStringLiteral("Thank you!")};
}

// Keys go to the focused widget, so the box's children are watched as well as the box.
TAboutCredits::TAboutCredits(QDialog& box, QWidget& ok) : QObject(&box), FBox(box), FOk(ok) {
  FBox.installEventFilter(this);
  for (QWidget* w : FBox.findChildren<QWidget*>()) w->installEventFilter(this);
}

bool TAboutCredits::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && !FShowing) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.size() == 1 && FWord.Feed(text[0])) {
      if (FWord.Complete()) Start();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void TAboutCredits::Start() {
  FShowing = true;
  // The box's layout no longer places anything: the OK button goes to the corner.
  if (FBox.layout()) FBox.layout()->setEnabled(false);
  for (QWidget* w : FBox.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->hide();
  const QScreen* screen = FBox.screen();
  const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // Changing a window flag hides the window, hence the show() further down.
  FBox.setWindowFlag(Qt::FramelessWindowHint, true);
  QPalette black = FBox.palette();
  black.setColor(QPalette::Window, Qt::black);
  FBox.setPalette(black);
  FBox.setAutoFillBackground(true);
  FBox.setGeometry(area);
  FBox.show();
  FOk.show();
  FOk.adjustSize();
  FOk.move(area.width() - FOk.width() - 8, area.height() - FOk.height() - 8);
  FOk.raise();
  QCursor::setPos(area.bottomRight());
  FLine = 0;
  FFades[0] = {0, 20, true};
  FFades[1] = {-100, 20, false};
  for (int i = 0; i < 2; ++i) {
    FLabels[i] = new QLabel(&FBox);
    FLabels[i]->setObjectName(QStringLiteral("lblCredits%1").arg(i + 1));
    FLabels[i]->setAttribute(Qt::WA_TranslucentBackground);
    FLabels[i]->setText(Lines().value(FLine));
    Paint(i);
    Place(i, i == 0);
    FLabels[i]->show();
  }
  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, &TAboutCredits::Tick);
  FTimer->start();
}

// The label's look for its fade; it keeps its line until it moves on.
void TAboutCredits::Paint(int i) {
  QLabel* l = FLabels[i];
  const TCreditFade& f = FFades[i];
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(f.WordWrapped ? 60 : 20);
  l->setFont(font);
  l->setWordWrap(f.WordWrapped);
  if (f.WordWrapped) l->setMaximumWidth(FBox.width() / 2);
  else l->setMaximumWidth(QWIDGETSIZE_MAX);
  const int b = std::clamp(f.Brightness, 0, 255);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, f.WordWrapped ? QColor(b, 0, 0) : QColor(b, b, b));
  l->setPalette(p);
  // Place reads the new size, so Paint must run before it.
  l->adjustSize();
}

// A random place: in the middle half of the window, or anywhere it fits whole.
void TAboutCredits::Place(int i, bool middleHalf) {
  QLabel* l = FLabels[i];
  auto* random = QRandomGenerator::global();
  const int h = FBox.height(), w = FBox.width();
  const auto below = [random](int n) { return n > 0 ? random->bounded(n) : 0; };
  if (middleHalf) l->move(below(w / 2 - l->width()) + w / 4, below(h / 2 - l->height()) + h / 4);
  else l->move(below(w - l->width()), below(h - l->height()));
}

void TAboutCredits::Tick() {
  for (int i = 0; i < 2; ++i) {
    const bool moved = AdvanceCreditFade(FFades[i], FLine, static_cast<int>(Lines().size()));
    // Still waiting for its first turn: the label stays black on black.
    if (FFades[i].Brightness < 0) continue;
    if (moved) FLabels[i]->setText(Lines().value(FLine));
    Paint(i);
    if (moved) Place(i, false);
  }
}

}  // namespace orv::authoring::ui
