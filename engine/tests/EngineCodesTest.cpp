/*
 * Pins down how an engine code becomes the text a user sees. The tests start at the static code
 * table and its lookups by code, go on to the formatter that fills a table text with typed
 * arguments, and then to the writing exception, which uses both. The last test drives the display
 * base class through a recording subclass, whose overrides send each status to SetText so that the
 * finished strings can be compared. The expected texts are literals, so rewording a table entry
 * that is quoted here means changing the test with it.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include <set>
#include <vector>
#include <utility>

#include "engine/EngineCodes.h"
#include "engine/StatusDisplay.h"
#include "engine/WritingError.h"

namespace {

TEST(EngineCodes, CodesAreUniqueWithinTheirKindAndAcrossTheTable) {
  int n = 0;
  const TEngineCodeEntry* table = orv::engine::EngineCodeTable(&n);
  std::set<std::int32_t> all;
  std::set<std::string> names;
  int errors = 0, statuses = 0, questions = 0;
  for (int i = 0; i < n; ++i) {
    // insert() reports false in second when the value is already in the set, so a code used twice
    // fails even if the two entries are of different kinds.
    EXPECT_TRUE(all.insert(table[i].Code).second) << "duplicate code " << table[i].Code;
    // Entries with an empty name are left out, since two of them would otherwise count as a
    // duplicate.
    if (table[i].Name[0]) {
      EXPECT_TRUE(names.insert(table[i].Name).second) << table[i].Name;
    }
    // The kinds occupy separate ranges: errors are negative, statuses lie in 0 to 110 and
    // questions in 1000 to 1020. A code therefore tells its kind by its value alone.
    switch (table[i].Kind) {
      case TEngineCodeKind::Error:
        ++errors;
        EXPECT_LT(table[i].Code, 0);
        break;
      case TEngineCodeKind::Status:
        ++statuses;
        EXPECT_TRUE(table[i].Code >= 0 && table[i].Code <= 110);
        break;
      case TEngineCodeKind::Question:
        ++questions;
        EXPECT_TRUE(table[i].Code >= 1000 && table[i].Code <= 1020);
        EXPECT_NE(table[i].Caption, nullptr);
        break;
    }
  }
  // Exact totals, so adding or removing a table entry fails here until the matching number is
  // changed too.
  EXPECT_EQ(errors, 19);     // 18 with texts and the verification kind error
  EXPECT_EQ(statuses, 42);
  EXPECT_EQ(questions, 12);
}

TEST(EngineCodes, LookupsGiveTheTextsAndPositions) {
  // The texts come back with their placeholders unfilled. A code without a text and a code that is
  // not in the table both give an empty string, so a caller cannot tell the two apart by the text.
  const std::pair<std::int32_t, const char*> errors[] = {
      {DWR_ERR_GETCDRINFO, "Information about device %s could not be retrieved."},
      {DWR_ERR_MEDIUMCHANGE_FAIL, "Medium from %s could not\nbe transfered to %s."},
      {DWR_ERR_WRITE_SRB, "An error occured while writing track %d at position %d."},
      {DWR_ERR_DATAREAD, ""},
      {DWR_ERR_VERIFY_TRACKKIND, ""},
      {EngineCode(0xC0019999u), ""},
  };
  for (auto& [code, text] : errors) EXPECT_EQ(GetErrorText(code), QString::fromUtf8(text));
  EXPECT_EQ(GetStatusText(17), QStringLiteral("Writing track %d of %d track(s)"));
  EXPECT_EQ(GetStatusText(28), QStringLiteral("The Simulation was not successful."));
  EXPECT_EQ(GetStatusText(26), QStringLiteral("Device: %s\n%s\n\n%s"));
  EXPECT_EQ(GetStatusText(34), QString());   // enumerator without text
  QString text, caption;
  // The result is the question's position among the questions, counted from 1, with 0 for an
  // unknown code. It follows table order, not the number: 1001 gives 2, but 1005 gives 7 and not
  // 6.
  EXPECT_EQ(GetQueryText(1001, &text, &caption), 2);
  EXPECT_EQ(caption, QStringLiteral("Write Disc - %s"));
  EXPECT_EQ(GetQueryText(1005, &text, &caption), 7);   // listed after 1006
  EXPECT_EQ(text, QStringLiteral("Write Error"));
  EXPECT_EQ(GetQueryText(1020, &text, &caption), 12);
  EXPECT_EQ(GetQueryText(1011, &text, &caption), 0);
  // Both strings still held the texts of question 1020 before the failed lookup, so this shows
  // that a miss clears them.
  EXPECT_TRUE(text.isEmpty() && caption.isEmpty());
}

TEST(EngineCodes, AutomationClientsGetTheirOwnNumbers) {
  // Only some errors have a number of their own for automation. The last three cases, an error, a
  // status and a question, come back unchanged.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {DWR_ERR_SETTRACK, 10004},
      {DWR_ERR_WRITEMODE_NOT_SUPPORTED, 11006},
      {DWR_ERR_INIT, 11000},
      {DWR_ERR_DATAREAD, DWR_ERR_DATAREAD},
      {17, 17},
      {1004, 1004},
  };
  for (auto& [code, automation] : cases) EXPECT_EQ(AutomationCode(code), automation) << code;
}

TEST(FormatText, TheSuitesFormatDialect) {
  const QLocale l = QLocale::system();
  struct Case {
    const char* format;
    TFormatArgs args;
    QString expected;
  };
  // A precision pads integers with zeros, so 5 under %2.2d gives 05. Hexadecimal is upper case and
  // keeps the argument's 32 bits, so -1 gives eight digits. A missing argument leaves nothing in
  // its place, and an unknown specifier stays in the text as written.
  const Case cases[] = {
      {"%2.2d:%.2d", {std::int32_t(5), std::int32_t(7)}, "05:07"},
      {"%x", {std::int32_t(-1)}, "FFFFFFFF"},
      {"%.8x", {std::int32_t(0xab)}, "000000AB"},
      {"[%d] %s", {std::int32_t(2), QStringLiteral("Recorder")}, "[2] Recorder"},
      {"%-6s|", {QStringLiteral("ab")}, "ab    |"},
      {"%d%%", {std::int32_t(50)}, "50%"},
      {"%d %d", {std::int32_t(1)}, "1 "},                     // missing argument
      {"%d", {std::int64_t(5000000000)}, "5000000000"},
      {"%.2f", {2.5}, l.toString(2.5, 'f', 2)},
      {"%q", {}, "%q"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(QString::fromUtf8(c.format), c.args), c.expected) << c.format;
  QString n = FormatText(QStringLiteral("%.0n MB"), {1234567.0});
  // The separator between digit groups depends on the system locale, so it is removed before
  // comparing with a fixed string.
  n.remove(l.groupSeparator());
  EXPECT_EQ(n, QStringLiteral("1234567 MB"));
}

TEST(WritingError, CodedErrorsFormatTheirTableTextAndCarryTheirInfo) {
  EWritingError e(DWR_ERR_WRITE_SRB, {std::int32_t(3), std::int32_t(4711)});
  EXPECT_EQ(e.Code(), DWR_ERR_WRITE_SRB);
  EXPECT_EQ(e.Text(), QStringLiteral("An error occured while writing track 3 at position 4711."));
  EXPECT_EQ(e.Params().size(), 2u);
  EXPECT_FALSE(e.Info().HasInfo);

  TWritingErrorInfo info;
  info.HasInfo = true;
  // Device indexes count from 0 while the text counts from 1, so index 1 appears as [2] in the
  // details below.
  info.DeviceIndex = 1;
  info.HasText = true;
  orv::hw::SetFixedText(info.ErrorName, "WRITE ERROR");
  orv::hw::SetFixedText(info.ErrorText, "Medium error while writing");
  info.Sense.ResponseCode = 0x70;
  info.Sense.SenseKey = 3;
  info.Sense.ASC = 0x0C;
  EWritingError d(DWR_ERR_LEADIN, info, {});
  EXPECT_TRUE(d.Info().HasInfo);
  EXPECT_EQ(QString::fromStdString(d.Message()), QStringLiteral("Error writing the lead in."));
  // One pointer argument supplies the whole details text: device, error name, error text and a hex
  // dump of the sense data. The comparison ends after four sense bytes, where 70 is the response
  // code and 03 the sense key.
  const QString details = FormatStatusText(DWR_STAT_ERRORDETAILS, {&d.Info()});
  EXPECT_TRUE(details.startsWith(QStringLiteral("Device: [2] \nWRITE ERROR\nMedium error while writing\n\n70 00 03 00")))
      << details.toStdString();

  // An error made from a finished message has code 0 and keeps its text as given, without a table
  // lookup.
  EWritingError m = EWritingError::WithMessage(QStringLiteral("Cannot read \"a.wav\"."));
  EXPECT_EQ(m.Code(), 0);
  EXPECT_EQ(m.Text(), QStringLiteral("Cannot read \"a.wav\"."));
  EXPECT_EQ(FormatStatusText(DWR_ERR_TRACKINFO, {std::int32_t(4)}),
            QStringLiteral("Track info for track 4 could not be retrieved."));
  EXPECT_EQ(FormatStatusText(DWR_STAT_MOVEMEDIA, {QStringLiteral("Slot 1"), QStringLiteral("Drive 1")}),
            QStringLiteral("Medium from Slot 1 to Drive 1"));
}

// A display that records what reaches SetText.
struct RecordingDisplay : TStatusDisplay {
  // Kind and finished text of each SetText call, in call order.
  std::vector<std::pair<int, QString>> texts;
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int, std::int32_t code) override {
    SetText(kind, flags, GetStatusText(code));
  }
  void ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) override {
    SetText(kind, flags, FormatStatusText(code, args));
  }
  void SetText(int kind, int, const QString& text) override { texts.emplace_back(kind, text); }
  void ShowException(const std::exception&) override {}
  // Answers at once with a fixed value, so no test waits for a user.
  int MessageBox(const QString&, const QString&, unsigned) override { return 1; }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

TEST(StatusDisplay, BaseKeepsTotalsAndFormatsThroughAddText) {
  RecordingDisplay d;
  d.SetTotal(1000);
  d.SetTrackTotal(300);
  d.SetTrackCount(3);
  // The position within the track comes first, then the position within the whole job.
  d.SetProgress(10, 20);
  EXPECT_EQ(d.Total, 1000);
  EXPECT_EQ(d.TrackTotal, 300);
  EXPECT_EQ(d.TrackCount, 3);
  EXPECT_EQ(d.TrackPosition, 10);
  EXPECT_EQ(d.TotalPosition, 20);
  EXPECT_FALSE(d.IsCancelled());
  d.Cancelled = true;
  EXPECT_TRUE(d.IsCancelled());
  EXPECT_EQ(d.GetOwnerWindow(), 0u);
  d.AddTextFmt(skSettings, QStringLiteral("Write speed: %d"), {std::int32_t(8)});
  d.ShowStatusArgs(skStatus, DWR_STAT_WRITINGTRACK, -1, {std::int32_t(2), std::int32_t(5)});
  d.ShowStatusArgs(skError, DWR_ERR_SETTRACK, 0, {std::int32_t(2)});
  // An assertion rather than an expectation, because the lines after it index the three entries.
  ASSERT_EQ(d.texts.size(), 3u);
  EXPECT_EQ(d.texts[0].second, QStringLiteral("Write speed: 8"));
  EXPECT_EQ(d.texts[1].second, QStringLiteral("Writing track 2 of 5 track(s)"));
  EXPECT_EQ(d.texts[2].second, QStringLiteral("Error while setting track 2."));
}

}  // namespace
