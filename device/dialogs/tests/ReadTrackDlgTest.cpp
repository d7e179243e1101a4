// The range panel of the read-track save dialog: begin, length and end kept consistent and inside
// the track, in time and in sector mode.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "device/dialogs/ReadTrackDlg.h"

namespace {

// One action on the panel and the range expected after it. The rows run in order on one panel, so
// each expected range builds on the row before, and moving or inserting a row changes the ones
// that follow.
struct RangeStep {
  const char* what;
  int field;                 // 0 begin, 1 length, 2 end, 3 typed into the begin edit
  std::int32_t value;
  const char* typed;         // field 3: text typed (time mode)
  std::int32_t start, length, end;
};

// A track of 1000 sectors: every step leaves begin <= end inside it, the end kept by a new begin.
TEST(ReadTrackDlg, RangeTableStaysInsideTheTrack) {
  // A new begin of 75 after end 300 leaves length 225. End 2000 is cut to 1000, giving 1000 - 75 =
  // 925, and end 10 is raised to the begin, giving length 0. Begin 1200 is cut to 1000 and pushes
  // the end from 600 up to 1000, since the end may not lie before the begin.
  const RangeStep steps[] = {
      {"length 300", 1, 300, nullptr, 0, 300, 300},
      {"begin 75 keeps the end", 0, 75, nullptr, 75, 225, 300},
      {"end beyond the track", 2, 2000, nullptr, 75, 925, 1000},
      {"length beyond the track", 1, 5000, nullptr, 75, 925, 1000},
      {"end before the begin", 2, 10, nullptr, 75, 0, 75},
      {"end 600", 2, 600, nullptr, 75, 525, 600},
      {"begin beyond the track", 0, 1200, nullptr, 1000, 0, 1000},
      {"negative begin", 0, -5, nullptr, 0, 1000, 1000},
      {"typed begin 00:02.30", 3, 0, "00:02.30", 180, 820, 1000},
  };
  for (bool timeMode : {false, true}) {
    // A fresh panel for each mode, because the first row counts on a begin of 0.
    TReadTrackDlg panel;
    panel.SetTrackLength(1000);
    panel.SetTimeMode(timeMode);
    for (const RangeStep& s : steps) {
      SCOPED_TRACE(std::string(s.what) + (timeMode ? " (time)" : " (sectors)"));
      switch (s.field) {
        case 0: panel.SetStartPosition(s.value); break;
        case 1: panel.SetLength(s.value); break;
        case 2: panel.SetEndPosition(s.value); break;
        // The text 00:02.30 is 2 * 75 + 30 = 180 sectors. No setter is called here, so the fields
        // change only if the panel reacts to the edit's text change.
        default:
          // The same position typed as the mode shows it.
          panel.PositionEdit->setText(timeMode ? QString::fromLatin1(s.typed) : QStringLiteral("180"));
      }
      EXPECT_EQ(panel.Start, s.start);
      EXPECT_EQ(panel.Length, s.length);
      EXPECT_EQ(panel.EndPosition, s.end);
      // The expected texts come from PositionText itself, so these checks prove that the edits
      // follow the fields; the format is tested in TextsInBothModes.
      EXPECT_EQ(panel.PositionEdit->text(), panel.PositionText(s.start));
      EXPECT_EQ(panel.LengthEdit->text(), panel.PositionText(s.length));
      EXPECT_EQ(panel.edEndPosition->text(), panel.PositionText(s.end));
    }
  }
}

TEST(ReadTrackDlg, TextsInBothModes) {
  TReadTrackDlg panel;
  struct Case { std::int32_t n; const char *time, *sectors; };
  // Times are minutes, seconds and sectors at 75 to the second: 4574 = 60 * 75 + 74 gives
  // 01:00.74.
  const Case cases[] = {{0, "00:00.00", "0"}, {75, "00:01.00", "75"}, {4574, "01:00.74", "4574"},
                        {-75, "-00:01.00", "-75"}, {449999, "99:59.74", "449999"}};
  for (const Case& c : cases) {
    panel.SetTimeMode(true);
    EXPECT_EQ(panel.PositionText(c.n), c.time);
    // The negative time is only formatted, while in sector mode -75 must also parse back.
    if (c.n >= 0) {
      EXPECT_EQ(panel.ParsePosition(QString::fromLatin1(c.time)), c.n);
    }
    panel.SetTimeMode(false);
    EXPECT_EQ(panel.PositionText(c.n), c.sectors);
    EXPECT_EQ(panel.ParsePosition(QString::fromLatin1(c.sectors)), c.n);
  }
  EXPECT_EQ(panel.ParsePosition(QStringLiteral("12x")), 0);   // not a number
}

TEST(ReadTrackDlg, ALetterIsRefusedWithABeep) {
  TReadTrackDlg panel;
  panel.SetTrackLength(1000);
  panel.SetLength(300);
  const QString before = panel.LengthEdit->text();
  // A key event passes through the edit's key handling, which setText would bypass.
  QTest::keyClick(panel.LengthEdit, Qt::Key_A, Qt::NoModifier);
  EXPECT_EQ(panel.Beeps, 1);
  EXPECT_EQ(panel.LengthEdit->text(), before);
  EXPECT_EQ(panel.Length, 300);
}

TEST(ReadTrackDialog, TypeChangeAndCloseCopyTheRange) {
  TReadTrackDialog dlg;
  dlg.setNameFilters({QStringLiteral("Wave files (*.wav)"), QStringLiteral("MP3 files (*.mp3)")});
  dlg.Panel->SetTimeMode(true);
  dlg.AllowMP3 = true;
  auto* name = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QStringLiteral("Track 02.wav"));
  // Types count from 1 in the order of the name filters, so 2 is MP3.
  dlg.TypeChange(2);
  EXPECT_EQ(name->text(), "Track 02.mp3");
  dlg.TypeChange(1);
  EXPECT_EQ(name->text(), "Track 02.wav");
  dlg.AllowMP3 = false;
  // With MP3 not allowed, choosing its type must leave the name alone.
  dlg.TypeChange(2);
  EXPECT_EQ(name->text(), "Track 02.wav");
  dlg.Panel->SetTrackLength(900);
  dlg.Panel->SetLength(450);
  // Length 450 from 0 puts the end at 450; begin 150 keeps that end, which leaves length 300.
  dlg.Panel->SetStartPosition(150);
  dlg.Panel->ReadSpeed = 8;
  // Closing by reject must copy the range and speed into the dialog as well.
  dlg.reject();
  EXPECT_EQ(dlg.Start, 150);
  EXPECT_EQ(dlg.Length, 300);
  EXPECT_EQ(dlg.ReadSpeed, 8);
}

}  // namespace
