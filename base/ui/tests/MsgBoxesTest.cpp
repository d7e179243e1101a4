#include "base/ui/MsgBoxes.h"
#include "base/ui/VCDSizes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "base/tools/Tools.h"
#include "platform/vcl/Exception.h"

using orv::dialogs::TDialogService;

namespace {

class ScriptedBoxes : public ::testing::Test {
 protected:
  void SetUp() override { TDialogService::Instance().SetScripted(true); }
  void TearDown() override { TDialogService::Instance().SetScripted(false); }
};

TEST(ErrorBoxText, FinalPeriodOnlyAfterCharactersAboveThePeriod) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Disc full", "Disc full."},    {"Error 5", "Error 5."},      {"Stop!", "Stop!"},
      {"(drive E)", "(drive E)"},     {"", ""},                     {"Done.", "Done."},
      {"Path /", "Path /."},          {"a,", "a,"},                 {"Größe ä", "Größe ä."},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The caption of the program's boxes, read without the window library: its display name, else
// its name.
TEST(ApplicationTitle, TheDisplayNameElseTheName) {
  const QString savedName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QStringLiteral("discwright"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Disc Writer"));
  EXPECT_EQ(ApplicationTitle(), "Disc Writer");
  QGuiApplication::setApplicationDisplayName(QString());
  EXPECT_EQ(ApplicationTitle(), "discwright");
  QCoreApplication::setApplicationName(savedName);
}

TEST_F(ScriptedBoxes, ShowCurrentExceptionShowsErrorsButNeverAborts) {
  auto& s = TDialogService::Instance();
  try {
    throw Exception("Cannot open the project");
  } catch (...) {
    ShowCurrentException("Open");
  }
  try {
    Abort();
  } catch (...) {
    ShowCurrentException("Open");
  }
  try {
    throw EUserBreak("Operation Aborted.");
  } catch (...) {
    ShowCurrentException("Open");
  }
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Text, "Cannot open the project.");
  EXPECT_EQ(requests[0].Caption, "Open");
  EXPECT_EQ(requests[0].Flags & MB_ICONMASK, MB_ICONHAND);
}

TEST_F(ScriptedBoxes, UserAbortInsideAWorkerProducesNoBox) {
  std::thread worker([] {
    try {
      throw EUserBreak("Operation Aborted.");
    } catch (...) {
      ShowCurrentException("Writing");
    }
    try {
      throw EAbort("x");
    } catch (...) {
      ShowExceptionFor(std::current_exception(), "Writing", nullptr);
    }
  });
  worker.join();
  QApplication::processEvents();
  EXPECT_TRUE(TDialogService::Instance().Requests().empty());
}

TEST_F(ScriptedBoxes, WorkerErrorBoxReachesTheMainThread) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      throw std::runtime_error("bad thing");
    } catch (...) {
      ShowCurrentException("Job");
    }
    done = true;
  });
  EXPECT_TRUE(orv::test::RunEventsUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  worker.join();
  const auto requests = TDialogService::Instance().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Text, "bad thing.");
  EXPECT_TRUE(requests[0].FromWorker);
}

TEST_F(ScriptedBoxes, CenteredBoxReturnsTheAnswerAndRestoresTheWindows) {
  QWidget owner;
  owner.resize(200, 100);
  owner.show();
  QWidget other;
  other.show();
  TDialogService::Instance().SetMessageHandler([&](const orv::dialogs::TDialogRequest&) {
    // While the box is up, the program's windows are disabled.
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_FALSE(other.isEnabled());
    return IDRETRY;
  });
  EXPECT_EQ(MessageBoxCentered(&owner, "Not ready", "Drive", MB_RETRYCANCEL), IDRETRY);
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_TRUE(other.isEnabled());
}

TEST(VCDSizes, TableIdsClassesAndNames) {
  const auto& sizes = VCDSizes();
  ASSERT_EQ(sizes.size(), 16u);
  EXPECT_EQ(sizes[2].Sectors, 333000u);
  EXPECT_EQ(sizes[2].Name, "74 Minutes (650 MB Mode1)");
  for (const auto& s : sizes) {
    const std::uint32_t position = s.Id >> 8;
    EXPECT_FALSE(MediumClassName(s.Id & 0xFF).isEmpty());
    EXPECT_EQ(position == VCDSizeUserDefined, s.Sectors == 0) << s.Name.toStdString();
  }
  ASSERT_NE(FindVCDSize(0x0102), nullptr);
  EXPECT_EQ(FindVCDSize(0x0102)->Sectors, 2295104u);
  EXPECT_EQ(FindVCDSize(0x0700), nullptr);
  EXPECT_EQ(MediumClassName(3), "DD CD-R(W)");
}

struct MemStream {
  std::string data;
  std::size_t pos = 0;
  void WriteBuffer(const void* p, std::int64_t n) { data.append(static_cast<const char*>(p), n); }
  void ReadBuffer(void* p, std::int64_t n) {
    if (pos + n > data.size()) throw Exception("Stream read error");
    std::memcpy(p, data.data() + pos, n);
    pos += n;
  }
};

TEST(StreamServices, ShortStringsAndDoublesRoundTrip) {
  MemStream s;
  StreamWriteShortString(s, "Track 1");
  StreamWriteDouble(s, -1234.5);
  StreamWriteShortString(s, "");
  EXPECT_EQ(s.data.substr(0, 2), std::string("\x07\x00", 2));
  EXPECT_EQ(StreamReadShortString(s), "Track 1");
  EXPECT_EQ(StreamReadDouble(s), -1234.5);
  EXPECT_EQ(StreamReadShortString(s), "");
  EXPECT_THROW(StreamReadShortString(s), Exception);
}

TEST(StreamServices, LongTextIsCutAtACharacterBoundary) {
  std::string text(65534, 'a');
  text += "\xC3\xA4";  // a two-byte character across the 65,535 limit
  MemStream s;
  StreamWriteShortString(s, text);
  EXPECT_EQ(s.data.size(), 2u + 65534u);
  EXPECT_EQ(StreamReadShortString(s), std::string(65534, 'a'));
}

TEST(GetFileSizeByName, SizeOrMinusOne) {
  const std::string dir = orv::test::MakeTempDir();
  orv::test::WriteFileBytes(dir + "/f", std::string(1234, 'x'));
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // A sparse file past 2 GiB: its size must not wrap to a negative 32-bit number.
  orv::test::MakeSparseFile(dir + "/big", std::int64_t{3} << 30);
  const struct {
    std::string name;
    std::int64_t size;
  } cases[] = {{"f", 1234}, {"big", std::int64_t{3} << 30}, {"missing", -1}, {"fifo", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(GetFileSizeByName(dir + "/" + c.name), c.size) << c.name;
  EXPECT_EQ(GetFileSizeByName("/dev/zero"), -1);
}

}  // namespace

namespace {

// Real boxes (the dialog windows the test main installs) over a modal dialog of a main window,
// each answered by a click on its OK button: every way a box is asked shows it over the dialog,
// and once it has closed the dialog is the active window again, also where no window manager
// gives the activation back (the offscreen platform) and when the box was asked for the main
// window the dialog blocks.
TEST(RealBoxes, ABoxOverAModalDialogGivesTheDialogTheActivationBack) {
  const struct {
    const char* name;
    std::function<void(QWidget& main, QWidget& dialog)> ask;
  } cases[] = {
      {"centred box for the dialog", [](QWidget&, QWidget& d) { MessageBoxCentered(&d, "bad", "Error", MB_OK); }},
      {"box for the dialog", [](QWidget&, QWidget& d) { TDialogService::Instance().MessageBox(&d, "bad", "Error", MB_OK); }},
      {"box for the main window", [](QWidget& m, QWidget&) { TDialogService::Instance().MessageBox(&m, "bad", "Error", MB_OK); }},
      {"box for no window", [](QWidget&, QWidget&) { TDialogService::Instance().MessageBox(nullptr, "bad", "Error", MB_OK); }},
      {"error box", [](QWidget&, QWidget&) { ShowErrorBox(Exception("bad"), "Error"); }},
      {"error box for the dialog", [](QWidget&, QWidget& d) { ShowErrorBoxFor(Exception("bad"), "Error", &d); }},
      {"error box for the main window", [](QWidget& m, QWidget&) { ShowErrorBoxFor(Exception("bad"), "Error", &m); }},
      {"current exception",
       [](QWidget&, QWidget&) {
         try {
           throw std::runtime_error("bad");
         } catch (...) {
           ShowCurrentException("Error");
         }
       }},
  };
  // Shown for real, whatever an earlier case left.
  TDialogService::Instance().SetScripted(false);
  TDialogService::Instance().SetUnattended(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QMainWindow main;
    main.setWindowTitle("main");
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(orv::test::RunEventsUntil([&] { return QApplication::activeWindow() == &main; }, std::chrono::seconds(10)));
    QDialog dialog(&main);
    dialog.setWindowTitle("dialog");
    QWidget* boxOver = nullptr;
    QWidget* activeAfter = nullptr;
    bool asked = false;
    // The box is clicked away once it is the modal window on the screen.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxOver = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        box->button(QMessageBox::Ok)->click();
      }
    });
    QTimer::singleShot(0, &dialog, [&] {
      orv::test::RunEventsUntil([&] { return QApplication::activeWindow() == &dialog; }, std::chrono::seconds(10));
      answer.start();
      c.ask(main, dialog);
      answer.stop();
      asked = true;
      // Whatever the window system does with the box's end has been done.
      orv::test::RunEventsUntil([] { return false; }, std::chrono::milliseconds(200));
      activeAfter = QApplication::activeWindow();
      dialog.reject();
    });
    QTimer::singleShot(30000, &dialog, &QDialog::reject);  // a bound, should the box never show
    dialog.exec();
    EXPECT_TRUE(asked);
    EXPECT_EQ(boxOver, &dialog) << "the box is over " << (boxOver ? boxOver->windowTitle().toStdString() : "nothing");
    EXPECT_EQ(activeAfter, &dialog) << "active after the box: "
                                    << (activeAfter ? activeAfter->windowTitle().toStdString() : "none");
  }
}

// Without a modal window a box for the main window goes back to it.
TEST(RealBoxes, ABoxOverTheMainWindowGivesItTheActivationBack) {
  TDialogService::Instance().SetScripted(false);
  TDialogService::Instance().SetUnattended(false);
  QMainWindow main;
  main.setWindowTitle("main");
  main.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return QApplication::activeWindow() == &main; }, std::chrono::seconds(10)));
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Ok)->click();
  });
  answer.start();
  EXPECT_EQ(TDialogService::Instance().MessageBox(&main, "done", "Note", MB_OK), IDOK);
  answer.stop();
  orv::test::RunEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(QApplication::activeWindow(), &main);
}

}  // namespace

// Where a box opens: over its owner when the owner is shown; for a hidden owner (the main window
// of a program serving automation clients, never shown, or hidden since) at the screen's centre
// as a box of no window, not centred on where the hidden window would be (the screen's corner).
// Asked from the main thread and from a worker.
TEST(RealBoxes, ABoxOpensOverItsShownOwnerElseAtTheScreensCentre) {
  TDialogService::Instance().SetScripted(false);
  TDialogService::Instance().SetUnattended(false);
  QWidget shown;
  shown.setWindowTitle("shown");
  shown.setGeometry(430, 480, 320, 150);
  shown.show();
  QMainWindow neverShown;
  QMainWindow hiddenSince;
  hiddenSince.setGeometry(20, 30, 300, 200);
  hiddenSince.show();
  ASSERT_TRUE(orv::test::RunEventsUntil([&] { return hiddenSince.isVisible() && shown.isVisible(); }, std::chrono::seconds(10)));
  hiddenSince.hide();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QWidget* owner;
    bool worker;
    QPoint centre;
  } cases[] = {
      {"shown owner", &shown, false, shown.frameGeometry().center()},
      {"shown owner, from a worker", &shown, true, shown.frameGeometry().center()},
      {"owner never shown", &neverShown, false, screen.center()},
      {"owner never shown, from a worker", &neverShown, true, screen.center()},
      {"owner hidden since", &hiddenSince, true, screen.center()},
      {"no owner", nullptr, false, screen.center()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRect where;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      where = box->frameGeometry();
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    if (c.worker) {
      std::atomic<bool> done{false};
      std::thread t([&] {
        MessageBoxCentered(c.owner, "bad", "Error", MB_OK);
        done = true;
      });
      orv::test::RunEventsUntil([&] { return done.load(); }, std::chrono::seconds(30));
      t.join();
    } else {
      MessageBoxCentered(c.owner, "bad", "Error", MB_OK);
    }
    answer.stop();
    ASSERT_TRUE(where.isValid()) << "no box was shown";
    // Qt allows for the frame a window manager adds (up to 10 and 40 pixels).
    EXPECT_LE((where.center() - c.centre).manhattanLength(), 60)
        << "box at " << where.x() << "," << where.y() << " " << where.width() << "x" << where.height() << ", expected centre "
        << c.centre.x() << "," << c.centre.y();
  }
}
