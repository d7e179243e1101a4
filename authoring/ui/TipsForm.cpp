/*
 * Parses the tips file, builds the Welcome dialog around the tips and remembers in the registry
 * which tip was shown last. ReadTipsFile runs Search, which pulls tokens one by one from
 * TTipsLexer and returns tips, outcome and place of a break in a TTipsReading. The constructor
 * starts from the built-in tips, lets the file replace them, reads Progress and calls NextTip, so
 * the window opens on the tip after the last one. done stores the index and the check box on
 * closing. ShowTipsWindow sets the callbacks before exec, because an unset callback is passed over
 * silently.
 */
#include "authoring/ui/TipsForm.h"

#include "authoring/core/SettingsObject.h"
#include "authoring/ui/HelpCommands.h"
#include "authoring/ui/MainForm.h"
#include "base/tools/DWRUtil.h"
#include "base/ui/About.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace orv::authoring::ui {

namespace {

// Lies under HKEY_LOCAL_MACHINE. The constructor reads Progress here and done writes it back, so
// both have to use the same key.
constexpr const char* kTipsKey = "SOFTWARE\\ORV\\Reelmark";

// The tokens of the tips file: identifiers, quoted strings, numbers and one-character symbols.
struct TToken {
  // The end is the default kind, so a token reset to TToken{} already reports it when no character
  // is left.
  enum TKind { tkEnd, tkIdent, tkString, tkNumber, tkSymbol } Kind = tkEnd;
  QString Text;
  // The line the token starts on, counted from 1. A string that runs over several lines keeps its
  // first one.
  int Line = 1;
};

// Cuts the text into tokens on demand. FPos is the next unread character and moves forward only,
// so searching again from the beginning takes a new lexer.
class TTipsLexer {
 public:
  // Bytes that are not valid UTF-8 turn into replacement characters here, so decoding does not
  // fail and the grammar meets them as ordinary characters.
  explicit TTipsLexer(const QByteArray& text) : FText(QString::fromUtf8(text)) {}

  // The next token; false (with Problem set) on a string without its closing quote.
  bool Next(TToken& t) {
    while (FPos < FText.size() && FText[FPos].isSpace()) {
      if (FText[FPos] == QLatin1Char('\n')) ++FLine;
      ++FPos;
    }
    // Reset before the check for the end: otherwise t would keep the previous token and the caller
    // would not see that the text is over. The line is taken after the white space, so it is that
    // of the token itself.
    t = TToken{};
    t.Line = FLine;
    if (FPos >= FText.size()) return true;
    const QChar c = FText[FPos];
    if (c == QLatin1Char('\'')) {
      ++FPos;
      QString s;
      // Collects the string up to its closing quote. Line breaks inside belong to the tip and
      // still count for FLine, so the tokens after it report the right line.
      for (;;) {
        if (FPos >= FText.size()) {
          Problem = QStringLiteral("a string without its closing quote");
          return false;
        }
        const QChar d = FText[FPos++];
        if (d == QLatin1Char('\n')) ++FLine;
        if (d != QLatin1Char('\'')) {
          s += d;
          continue;
        }
        // Here d is a quote and FPos already stands behind it. A second quote adds one to the
        // string, a lone one ends it: 'don''t' gives don't.
        if (FPos < FText.size() && FText[FPos] == QLatin1Char('\'')) {
          s += d;
          ++FPos;
          continue;
        }
        break;
      }
      t.Kind = TToken::tkString;
      t.Text = s;
      return true;
    }
    // Takes the longest stretch from FPos whose characters satisfy belongs. The callers below have
    // tested the first character already, so the stretch holds at least one and FPos moves on.
    const auto run = [&](auto belongs) {
      const qsizetype start = FPos;
      while (FPos < FText.size() && belongs(FText[FPos])) ++FPos;
      return FText.mid(start, FPos - start);
    };
    if (c.isLetter() || c == QLatin1Char('_')) {
      t.Kind = TToken::tkIdent;
      t.Text = run([](QChar x) { return x.isLetterOrNumber() || x == QLatin1Char('_'); });
    } else if (c.isDigit()) {
      // Dots are taken wherever they stand, so 1.2.3 is a single token. The text is not turned
      // into a value.
      t.Kind = TToken::tkNumber;
      t.Text = run([](QChar x) { return x.isDigit() || x == QLatin1Char('.'); });
    } else {
      t.Kind = TToken::tkSymbol;
      t.Text = QString(c);
      ++FPos;
    }
    return true;
  }
  QString Problem;

 private:
  QString FText;
  qsizetype FPos = 0;
  int FLine = 1;
};

// Reads the sections in order until one for the language; its tips go to `found`.
TTipsReading Search(const QByteArray& text, const QString& language) {
  TTipsReading r;
  TTipsLexer lex(text);
  TToken t;
  // Marks the reading as broken at the line of the token read last; for an unclosed string that is
  // the line of its opening quote. It returns a copy of r, so tips read so far must be put into r
  // before the call.
  const auto fail = [&](const QString& problem) {
    r.Complete = false;
    r.Line = t.Line;
    r.Problem = problem;
    return r;
  };
  for (;;) {
    if (!lex.Next(t)) return fail(lex.Problem);
    // The end between two sections is the regular one: Complete stays true and Found is still
    // false, which is what sends ReadTipsFile to English. An empty text ends here at once.
    if (t.Kind == TToken::tkEnd) return r;
    if (t.Kind != TToken::tkIdent || t.Text.compare(QLatin1String("LANG"), Qt::CaseInsensitive) != 0)
      return fail(QStringLiteral("\"%1\" where LANG was expected").arg(t.Text));
    if (!lex.Next(t)) return fail(lex.Problem);
    if (t.Kind != TToken::tkIdent) return fail(QStringLiteral("no language code after LANG"));
    // Sections of other languages are parsed by the same rules, not jumped over, so a break in one
    // of them ends the search before a later section is reached.
    const bool wanted = t.Text.compare(language, Qt::CaseInsensitive) == 0;
    // Set before the body is read, so a section that breaks off still counts as found.
    if (wanted) r.Found = true;
    if (!lex.Next(t)) return fail(lex.Problem);
    if (t.Text != QLatin1String("{")) return fail(QStringLiteral("\"%1\" where { was expected").arg(t.Text));
    QStringList tips;
    // Reads tip, separator, tip and so on. In { 'a', 'b' } the comma is used up as the separator
    // after a, and the brace after b closes the section.
    for (;;) {
      if (!lex.Next(t)) {
        if (wanted) r.Tips = tips;
        return fail(lex.Problem);
      }
      // Reached by an empty section and by a separator behind the last tip, as in { 'a', }. The
      // kind is tested too, so a tip whose text is "}" does not close the section.
      if (t.Kind == TToken::tkSymbol && t.Text == QLatin1String("}")) break;
      if (t.Kind != TToken::tkString) {
        if (wanted) r.Tips = tips;
        return fail(t.Kind == TToken::tkEnd ? QStringLiteral("the end of the file inside a section")
                                            : QStringLiteral("\"%1\" where a tip was expected").arg(t.Text));
      }
      tips << t.Text;
      // Exactly one token separates a tip from the next; a "}" right after the last tip closes
      // the section.
      if (!lex.Next(t)) {
        if (wanted) r.Tips = tips;
        return fail(lex.Problem);
      }
      // Apart from the brace and the end, the kind of the separator is not tested: a comma, a
      // number or a word will do.
      if (t.Kind == TToken::tkSymbol && t.Text == QLatin1String("}")) break;
      if (t.Kind == TToken::tkEnd) {
        if (wanted) r.Tips = tips;
        return fail(QStringLiteral("the end of the file inside a section"));
      }
    }
    // The first matching section wins and the rest of the text is not read, so a break further
    // down leaves Complete true.
    if (wanted) {
      r.Tips = tips;
      return r;
    }
  }
}

}  // namespace

// Tries the language first and goes on to English only when the text was well formed throughout
// and had no such section. After a break the first result stands, so the caller can report its
// line. For "EN" itself a second pass would only repeat the first.
TTipsReading ReadTipsFile(const QByteArray& text, const QString& language) {
  TTipsReading r = Search(text, language);
  // No section for the language: the English one, searched from the beginning again.
  if (r.Complete && !r.Found && language.compare(QLatin1String("EN"), Qt::CaseInsensitive) != 0)
    r = Search(text, QStringLiteral("EN"));
  return r;
}

// The order matters, since the stored Progress is an index into the list in use. The empty last
// entry counts as a tip: NextTip shows it at index 12 and then wraps to 0.
QStringList BuiltInTips() {
  return {
      QStringLiteral("By selecting a object with the cursor and  pushing the right  mouse button you will get a local "
                     "menu for this object."),
      QStringLiteral("Nearly everywhere in the program you can ask for help by pushing the F1 key."),
      QStringLiteral("If your CD-R is not recognized  by the program, you can assign one by selecting the menu item  "
                     "'add a CD-R` and choosing an appropriate one."),
      QStringLiteral("The actual size of a vororod UD can be seen by selecting the local menu 'properties'"),
      QStringLiteral("Labels for your CDs can be created and printed  by selecting the vororod UD and choosing labels "
                     "from the local menu."),
      QStringLiteral("You can easily play audio tracks by  selecting a track in the Wizard`s left window and  choosing "
                     "play in the right window."),
      QStringLiteral("Digital read out of audio tracks can easily be done by selecting the menu item 'save as'"),
      QStringLiteral("For creating CD`s with long data names, you should select Microsoft`s Joliet format for the "
                     "data track."),
      QStringLiteral("By choosing the appropriate option you can assign the date of creation  for data and "
                     "directories."),
      QStringLiteral("New vororod UD`s can be created just on Window`s Desktop by selecting the right mouse button "
                     "and the menu item 'New ,- Vororod UD'."),
      QStringLiteral("You easily can make 1 to 1 CD copies  by selecting the menu item CD-Copy ."),
      QStringLiteral("If you don't have a CD-ROM Drive installed, you still can make 1 to1 CD copies with your "
                     "CD-Writer by selecting the CD-Writer as source and destination drive (just like diskettes)     "),
      QString(),
  };
}

// Builds the widgets, chooses the tips, shows the first one and connects the signals last. An
// empty language or tipsFile asks for the default, which is worked out below.
TWelcomeForm::TWelcomeForm(TSettingsObject& settings, QWidget* parent, QString language, QString tipsFile)
    : QDialog(parent), FSettings(settings) {
  setObjectName(QStringLiteral("WelcomeForm"));
  setWindowTitle(QStringLiteral("Welcome"));
  auto* layout = new QVBoxLayout(this);
  lblWelcome = new QLabel(QStringLiteral("Welcome to\n%1").arg(QStringLiteral("Reelmark")));
  lblWelcome->setObjectName(QStringLiteral("lblWelcome"));
  QFont big = lblWelcome->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  lblWelcome->setFont(big);
  layout->addWidget(lblWelcome);
  // The widgets are created without a parent. They get the dialog as parent once their layout
  // joins the one installed on it, and are deleted with it.
  auto* body = new QHBoxLayout;
  auto* links = new QVBoxLayout;
  const auto link = [&](const QString& text, const char* name) {
    auto* l = new TWebLink;
    l->setText(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QStringLiteral("color: #1f4e9c;"));
    // Copied from the link's own font, so the two differ in the underline alone.
    l->HoverFont = l->font();
    l->HoverFont.setUnderline(true);
    links->addWidget(l);
    return l;
  };
  lnkNewDisc = link(QStringLiteral("Create new disc"), "lnkNewDisc");
  lnkNewVCD2 = link(QStringLiteral("Create new VideoCD 2.0"), "lnkNewVCD2");
  lnkNextTip = link(QStringLiteral("View Next Tip"), "lnkNextTip");
  lnkManual = link(QStringLiteral("View Online Manual"), "lnkManual");
  links->addStretch();
  body->addLayout(links);
  auto* tipBox = new QVBoxLayout;
  lblHeading = new QLabel(QStringLiteral("Did you know?"));
  lblHeading->setObjectName(QStringLiteral("lblHeading"));
  QFont heading = lblHeading->font();
  heading.setBold(true);
  heading.setPointSize(heading.pointSize() + 2);
  lblHeading->setFont(heading);
  lblTip = new QLabel;
  lblTip->setObjectName(QStringLiteral("lblTip"));
  lblTip->setWordWrap(true);
  lblTip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblTip->setMinimumSize(300, 120);
  lblTip->setStyleSheet(QStringLiteral("background: white; padding: 8px;"));
  tipBox->addWidget(lblHeading);
  tipBox->addWidget(lblTip, 1);
  body->addLayout(tipBox, 1);
  layout->addLayout(body, 1);
  auto* bottom = new QHBoxLayout;
  cbShowAtStart = new QCheckBox(QStringLiteral("Show this when the program is started"));
  cbShowAtStart->setObjectName(QStringLiteral("cbShowAtStart"));
  // Starts checked whatever the settings hold. As done stores the state, opening the window and
  // closing it untouched turns the choice on.
  cbShowAtStart->setChecked(true);
  btnVersionInfo = new QPushButton(QStringLiteral("Version info"));
  btnVersionInfo->setObjectName(QStringLiteral("btnVersionInfo"));
  btnVersionInfo->hide();
  btnNextTip = new QPushButton(QStringLiteral("Next &Tip"));
  btnNextTip->setObjectName(QStringLiteral("btnNextTip"));
  btnClose = new QPushButton(QStringLiteral("&Close"));
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setDefault(true);
  bottom->addWidget(cbShowAtStart);
  bottom->addStretch();
  bottom->addWidget(btnVersionInfo);
  bottom->addWidget(btnNextTip);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);

  // The two labels were given fonts of their own, so the family has to be set on them as well as
  // on the window. Changing a copy of each font keeps its size and weight.
  if (QFontDatabase::families().contains(QStringLiteral("Verdana"))) {
    for (QWidget* w : std::initializer_list<QWidget*>{this, lblHeading, lblWelcome}) {
      QFont f = w->font();
      f.setFamily(QStringLiteral("Verdana"));
      w->setFont(f);
    }
  }

  // The tips: the built-in ones unless the tips file has a section for the language or English.
  FTips = BuiltInTips();
  // A locale named "de_AT" gives "DE". The "C" locale gives a single letter and falls back to
  // "EN".
  if (language.isEmpty()) {
    language = QLocale().name().left(2).toUpper();
    if (language.size() != 2 || language == QLatin1String("C")) language = QStringLiteral("EN");
  }
  if (tipsFile.isEmpty()) tipsFile = QDir(QString::fromStdString(orv::paths::ProgramDataDir())).filePath(QStringLiteral("TIPS.INF"));
  QFile file(tipsFile);
  if (file.open(QIODevice::ReadOnly)) {
    // Reads at most 1048576 bytes; what lies beyond is not looked at. A file that cannot be opened
    // leaves the built-in tips and an empty FProblem.
    const TTipsReading r = ReadTipsFile(file.read(1 << 20), language);
    // Tips read before a break are used as well. An empty result keeps the built-in list, so FTips
    // has at least one entry from here on.
    if (!r.Tips.isEmpty()) FTips = r.Tips;
    if (!r.Complete) {
      FProblem = QStringLiteral("%1, line %2: %3").arg(QDir::toNativeSeparators(tipsFile)).arg(r.Line).arg(r.Problem);
      qWarning("The tips file stopped being read at %s", qPrintable(FProblem));
    }
  }

  // The tip after the one shown last.
  int progress = -1;
  // Without the key or the value progress stays -1, which leads to the first tip. An exception has
  // the same effect, so the window opens all the same.
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(kTipsKey) && reg.ValueExists("Progress")) progress = reg.ReadInteger("Progress");
  } catch (const std::exception&) {
    progress = -1;
  }
  // The list may be shorter than when the index was stored: 40 with 13 tips becomes 12, and
  // NextTip then goes on to 0. A stored value below -1 becomes -1.
  FIndex = std::clamp(progress, -1, static_cast<int>(FTips.size()) - 1);
  NextTip();

  // Takes off the stay-on-top flag before another window is opened; when the flag is not set,
  // nothing changes.
  const auto normal = [this] { setWindowFlag(Qt::WindowStaysOnTopHint, false); };
  connect(btnNextTip, &QPushButton::clicked, this, &TWelcomeForm::NextTip);
  connect(lnkNextTip, &TWebLink::clicked, this, &TWelcomeForm::NextTip);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lnkNewDisc, &TWebLink::clicked, this, [this, normal] {
    normal();
    // Runs while the dialog is still open; accept, and with it done, follows after the callback
    // has returned.
    if (OnNewVCD1) OnNewVCD1();
    accept();
  });
  connect(lnkNewVCD2, &TWebLink::clicked, this, [this, normal] {
    normal();
    if (OnNewVCD2) OnNewVCD2();
    accept();
  });
  // Unlike the two links for a new disc, help leaves the dialog open.
  connect(lnkManual, &TWebLink::clicked, this, [this, normal] {
    normal();
    if (OnHelp) OnHelp(0);
  });
  connect(btnVersionInfo, &QPushButton::clicked, this, [this, normal] {
    normal();
    if (OnHelp) OnHelp(200);
  });
  resize(560, 330);
}

void TWelcomeForm::NextTip() {
  if (FTips.isEmpty()) return;
  // With 13 tips 11 goes to 12 and 12 to 0. The starting value -1 goes to 0, and a single tip
  // stays at 0.
  FIndex = FIndex > FTips.size() - 2 ? 0 : FIndex + 1;
  lblTip->setText(FTips[FIndex]);
}

void TWelcomeForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  DelayMs(50);
}

// QDialog's accept and reject both end here, so either way of closing stores the choices. The
// setting in memory is set first and holds even when the registry cannot be written; that failure
// is logged and the dialog closes regardless.
void TWelcomeForm::done(int r) {
  FSettings.ShowWelcomeForm = cbShowAtStart->isChecked();
  try {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(kTipsKey, true)) {
      reg.WriteBool("SHOWWELCOMEFORM", cbShowAtStart->isChecked());
      // The index of the tip on show, so the next opening starts with the one after it.
      reg.WriteInteger("Progress", FIndex);
    }
  } catch (const std::exception& e) {
    qWarning("The tips window's choices could not be stored: %s", e.what());
  }
  QDialog::done(r);
}

// exec blocks until the dialog closes and the form is local, so the callbacks do not outlive the
// reference to main they hold. The setting made first is overwritten by done with the state of the
// check box.
void ShowTipsWindow(TMainForm& main) {
  main.Settings.ShowWelcomeForm = true;
  TWelcomeForm form(main.Settings, &main);
  form.OnNewVCD1 = [&main] { main.Action(TMainAction::NewVCD1, asMenu)->trigger(); };
  form.OnNewVCD2 = [&main] { main.Action(TMainAction::NewVCD2, asMenu)->trigger(); };
  form.OnHelp = [&main](int topic) { ShowHelpTopic(main, topic); };
  form.exec();
}

}  // namespace orv::authoring::ui
