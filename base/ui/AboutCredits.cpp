#include "base/ui/AboutCredits.h"

#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace orv::ui {

bool TCreditsWord::Feed(QChar letter) {
  const QChar c = letter.toUpper();
  if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
  FTyped += c;
  if (FWord.startsWith(FTyped)) return true;
  FTyped = FWord.startsWith(c) ? QString(c) : QString();
  return !FTyped.isEmpty();
}

bool AdvanceCreditFade(TCreditFade& fade, int& line, int lineCount) {
  fade.Brightness += fade.Step;
  if (fade.Brightness < 0) return false;
  if (fade.Brightness >= 255 - std::abs(fade.Step)) fade.Step = -std::abs(fade.Step);
  if (fade.Brightness != 0) return false;
  fade.WordWrapped = false;
  fade.Step = std::abs(fade.Step);
  if (++line >= lineCount) {
    line = 0;
    fade.WordWrapped = true;
  }
  return true;
}

TAboutCredits::TAboutCredits(QDialog& box, QWidget& ok, TCreditsOptions options)
    : QObject(&box), FBox(box), FOk(ok), FOptions(std::move(options)), FWord(FOptions.Word) {
  if (FOptions.Lines.isEmpty()) FOptions.Lines << FOptions.Word;
  FBox.installEventFilter(this);
  for (QWidget* w : FBox.findChildren<QWidget*>()) w->installEventFilter(this);
}

bool TAboutCredits::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && !FShowing) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Letters by their key (A to Z), whatever text a held modifier makes of them.
    const bool letter = key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z;
    const bool alt = key->modifiers().testFlag(Qt::AltModifier);
    if (letter && alt == FOptions.AltHeld) {
      // Alt and a letter would be offered to the box's shortcuts first: the box takes the key.
      if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      if (FWord.Feed(QChar(QLatin1Char(char(key->key()))))) {
        if (FWord.Complete()) Start();
        return true;
      }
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
  // Full screen rather than new window flags: changing the flags of a shown dialog hides it,
  // which ends its modal loop and closes the box the user is typing into.
  QPalette black = FBox.palette();
  black.setColor(QPalette::Window, Qt::black);
  FBox.setPalette(black);
  FBox.setAutoFillBackground(true);
  FBox.setWindowState(FBox.windowState() | Qt::WindowFullScreen);
  FBox.setGeometry(area);
  FOk.show();
  FOk.adjustSize();
  if (FOptions.OkOutOfSight)
    FOk.move(area.width(), area.height());
  else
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
    FLabels[i]->setText(FOptions.Lines.value(FLine));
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
  if (f.WordWrapped) {
    // Half the window, but never narrower than the line's longest word: a word is not cut.
    int longest = 0;
    for (const QString& word : l->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
      longest = std::max(longest, QFontMetrics(font).horizontalAdvance(word));
    l->setMaximumWidth(std::max(FBox.width() / 2, longest + 2 * l->margin() + 8));
  } else {
    l->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  const int b = std::clamp(f.Brightness, 0, 255);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, f.WordWrapped ? QColor(b, 0, 0) : QColor(b, b, b));
  l->setPalette(p);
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
    const bool moved = AdvanceCreditFade(FFades[i], FLine, static_cast<int>(FOptions.Lines.size()));
    if (FFades[i].Brightness < 0) continue;
    if (moved) FLabels[i]->setText(FOptions.Lines.value(FLine));
    Paint(i);
    if (moved) Place(i, false);
  }
}

TAboutCredits* AddSuiteCredits(QDialog& box) {
  auto* ok = box.findChild<QDialogButtonBox*>();
  if (!ok) return nullptr;
  TCreditsOptions credits;
  credits.Word = QStringLiteral("WRITE");
  credits.AltHeld = true;
  credits.OkOutOfSight = true;
  credits.Lines = {QStringLiteral("Discwright"),
                   QStringLiteral("Made by the ORV team"),
                   QStringLiteral("Discs written, not just burned"),
                   QStringLiteral("Audio, data and video on every recorder"),
                   QStringLiteral("Virtual drives for the ones you lack"),
                   QStringLiteral("Twinmark copies what you wrote"),
                   QStringLiteral("Thanks to everyone who sent a disc that would not read"),
                   QStringLiteral("https://orv.example.org/"),
                   QStringLiteral("Press Alt+F4 to close this"),
                   QStringLiteral("The End")};
  return new TAboutCredits(box, *ok, credits);
}

}  // namespace orv::ui
