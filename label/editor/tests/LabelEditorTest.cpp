// The label editor: printing checked through pdftotext, acquisition from SANE's test backend
// checked against scanimage, the designer's mouse rules and the window's file operations.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/settings/DWRSett.h"
#include "label/editor/LabelEditForm.h"
#include "label/editor/LabelHandOver.h"
#include "label/scan/TwainSource.h"
#include "platform/win/DialogService.h"
#include "platform/win/Paths.h"
#include "tests/support/TestSupport.h"
#include "ui_LabelEditForm.h"

namespace {

using orv::test::RunCommand;

TLabelProjectData AudioProject() {
  TLabelProjectData d;
  d.Title = "Blue Album";
  d.Artist = "Quartet";
  d.Tracks = {{"Opening", "3:12"}, {"Second", "4:01"}, {"Closing", "10:59"}};
  return d;
}

struct Word {
  double xMin, yMin, xMax, yMax;
  std::string text;
};

std::vector<Word> PdfWords(const std::string& pdf) {
  const std::string html = pdf + ".html";
  const auto r = RunCommand({"pdftotext", "-bbox", pdf, html});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(html);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<Word> words;
  static const QRegularExpression re(QString::fromLatin1(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  auto it = re.globalMatch(QString::fromStdString(all));
  while (it.hasNext()) {
    const auto m = it.next();
    words.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                     m.captured(4).toDouble(), m.captured(5).toStdString()});
  }
  return words;
}

const Word* Find(const std::vector<Word>& words, const std::string& text) {
  for (const Word& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// Tenths of a millimetre to PDF points.
double Pt(double tenths) { return tenths / 254.0 * 72.0; }
const double kMm = 72.0 / 25.4;

std::unique_ptr<QPrinter> PdfPrinter(const std::string& file) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(file));
  printer->setPageSize(QPageSize(QPageSize::A4));
  printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  return printer;
}

}  // namespace

TEST(LabelEditor, BackViewOfAnAudioLabelPrintsWhereItsUnitsSay) {
  ORV_REQUIRE_TOOL("pdftotext");
  const std::string dir = orv::test::MakeTempDir("print");
  TLabelEditForm editor;
  const TLabelProjectData data = AudioProject();
  BuildNewProjectLabel(editor, data);
  SetProjectFields(editor, data);
  editor.Document().SetLayoutU8(TLabelDocument::loBackOnFront, 0);
  editor.ShowView(1);
  const std::string pdf = dir + "/back.pdf";
  auto printer = PdfPrinter(pdf);
  editor.PrintTo(*printer);
  const std::vector<Word> words = PdfWords(pdf);
  ASSERT_FALSE(words.empty());
  const double ox = 294, oy = 1550;  // the inlay back position of a new document

  // Track lines: number and title left at 10 mm, the length right-aligned at 130 mm, 4 mm apart.
  const char* numbers[3] = {"1.", "2.", "3."};
  const char* lengths[3] = {"3:12", "4:01", "10:59"};
  for (int i = 0; i < 3; ++i) {
    const Word* n = Find(words, numbers[i]);
    ASSERT_NE(n, nullptr) << numbers[i];
    EXPECT_NEAR(n->xMin, Pt(ox + 100), kMm) << numbers[i];
    EXPECT_NEAR(n->yMin, Pt(oy + 400 + 40 * i), kMm) << numbers[i];
    const Word* len = Find(words, lengths[i]);
    ASSERT_NE(len, nullptr) << lengths[i];
    EXPECT_NEAR(len->xMax, Pt(ox + 100 + 1200), kMm) << lengths[i];
    EXPECT_NEAR(len->yMin, Pt(oy + 400 + 40 * i), kMm) << lengths[i];
  }
  ASSERT_NE(Find(words, "Opening"), nullptr);

  // The spines: the text up the left spine starts at its left edge; the one down the right
  // spine ends at the spine's right edge and starts at its top.
  std::vector<const Word*> quartet;
  for (const Word& w : words)
    if (w.text == "Quartet") quartet.push_back(&w);
  ASSERT_GE(quartet.size(), 3u);  // two spines and the artist line
  const Word* up = nullptr;
  const Word* down = nullptr;
  for (const Word* w : quartet) {
    if (std::abs(w->xMin - Pt(ox)) < kMm) up = w;
    if (std::abs(w->xMax - Pt(ox + 1505)) < kMm) down = w;
  }
  ASSERT_NE(up, nullptr) << "no spine text at the left edge";
  ASSERT_NE(down, nullptr) << "no spine text at the right spine's edge";
  EXPECT_GT(up->yMax - up->yMin, up->xMax - up->xMin) << "the left spine text runs upwards";
  EXPECT_LT(up->yMax, Pt(oy + 1200));
  EXPECT_NEAR(down->yMin, Pt(oy + 5), kMm);
  EXPECT_LT(down->xMax - down->xMin, 6 * kMm);
}

// A track line prints whole: its descenders and full stops below the baseline are not cut at
// the line's box, and a title too long for the line ends before the track's length instead of
// running into it. Checked on the PDF: the ink under the box (pdftoppm) and the words' boxes
// (pdftotext -bbox).
TEST(LabelEditor, TrackLinesPrintWholeAndApart) {
  ORV_REQUIRE_TOOL("pdftotext");
  ORV_REQUIRE_TOOL("pdftoppm");
  const std::string dir = orv::test::MakeTempDir("printlines");
  TLabelEditForm editor;
  TLabelProjectData data = AudioProject();
  data.Tracks = {{"A title so long that it cannot fit on one line of the back inlay beside its length, "
                  "however small the font is made, and it goes on and on",
                  "59:59"},
                 {"gjpqy gjpqy gjpqy.", "3:12"}};   // the last line: nothing is printed below it
  BuildNewProjectLabel(editor, data);
  SetProjectFields(editor, data);
  editor.Document().SetLayoutU8(TLabelDocument::loBackOnFront, 0);
  editor.ShowView(1);
  const std::string pdf = dir + "/back.pdf";
  auto printer = PdfPrinter(pdf);
  editor.PrintTo(*printer);
  const std::vector<Word> words = PdfWords(pdf);
  const double ox = 294, oy = 1550;  // the inlay back position of a new document

  // The length of the long line stands whole, right-aligned, and no word of the title reaches it.
  const Word* length = Find(words, "59:59");
  ASSERT_NE(length, nullptr);
  EXPECT_NEAR(length->xMax, Pt(ox + 100 + 1200), kMm);
  for (const Word& w : words)
    if (std::abs(w.yMin - length->yMin) < 1 && &w != length) {
      EXPECT_LT(w.xMax, length->xMin) << w.text;
    }

  // Ink below the last line's box (4 mm high): the descenders of g, j, p, q, y.
  const auto r = RunCommand({"pdftoppm", "-r", "300", "-gray", "-f", "1", "-l", "1", pdf, dir + "/page"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string pgm;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".pgm") pgm = e.path().string();
  ASSERT_FALSE(pgm.empty());
  const std::string image = orv::test::ReadFileBytes(pgm);
  // "P5\n<width> <height>\n255\n" then one byte a pixel.
  std::istringstream head(image);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  head >> magic >> width >> height >> maxValue;
  ASSERT_EQ(magic, "P5");
  const std::size_t pixels = static_cast<std::size_t>(head.tellg()) + 1;
  auto px = [&](double tenths) { return static_cast<int>(tenths / 254.0 * 300.0); };
  const int x0 = px(ox + 100), x1 = px(ox + 600);
  const int boxBottom = px(oy + 400 + 80), below = px(oy + 400 + 80 + 15);
  int ink = 0;
  for (int y = boxBottom + 1; y < below && y < height; ++y)
    for (int x = x0; x < x1 && x < width; ++x)
      if (static_cast<unsigned char>(image[pixels + static_cast<std::size_t>(y) * width + x]) < 128) ++ink;
  EXPECT_GT(ink, 20) << "descenders below the line's box";
}

// Which views a print puts on the page, and where: the title of the front and disc views lies
// at 10 mm, 10 mm of its view, the first track line of the back view at 10 mm, 40 mm.
TEST(LabelEditor, PrintPlacesTheViewsAtTheirLayoutPositions) {
  ORV_REQUIRE_TOOL("pdftotext");
  struct Case {
    int view;
    bool backOnFront;
    bool front, back, disc;
  };
  const Case cases[] = {{2, true, false, false, true},   // the disc view alone, also with both inlays on one paper
                        {0, true, true, true, false},    // front and back on one page
                        {0, false, true, false, false},  // the front alone
                        {1, false, false, true, false}};
  for (const Case& c : cases) {
    const std::string dir = orv::test::MakeTempDir("print");
    TLabelEditForm editor;
    BuildNewProjectLabel(editor, AudioProject());
    SetProjectFields(editor, AudioProject());
    editor.Document().SetLayoutU8(TLabelDocument::loBackOnFront, c.backOnFront ? 1 : 0);
    editor.Document().SetLayoutI32(TLabelDocument::loInlayFrontLeft, 500);
    editor.Document().SetLayoutI32(TLabelDocument::loDiscLabelTop, 150);
    editor.ShowView(c.view);
    const std::string pdf = dir + "/page.pdf";
    auto printer = PdfPrinter(pdf);
    editor.PrintTo(*printer);
    const std::vector<Word> words = PdfWords(pdf);
    auto titleAt = [&](double left, double top) {
      for (const Word& w : words)
        if (w.text == "Blue" && std::abs(w.xMin - Pt(left + 100)) < kMm && std::abs(w.yMin - Pt(top + 100)) < kMm) return true;
      return false;
    };
    const std::string what = "view " + std::to_string(c.view) + (c.backOnFront ? " one paper" : "");
    EXPECT_EQ(titleAt(500, 240), c.front) << what;
    EXPECT_EQ(titleAt(900, 150), c.disc) << what;
    const Word* track = Find(words, "1.");
    EXPECT_EQ(track != nullptr, c.back) << what;
    if (track) {
      EXPECT_NEAR(track->xMin, Pt(294 + 100), kMm) << what;
      EXPECT_NEAR(track->yMin, Pt(1550 + 400), kMm) << what;
    }
  }
}

TEST(LabelEditor, PicturesArePrintedAtTheirSize) {
  ORV_REQUIRE_TOOL("pdfimages");
  const std::string dir = orv::test::MakeTempDir("print");
  TLabelEditForm editor;
  editor.Document().SetLayoutU8(TLabelDocument::loBackOnFront, 0);
  editor.ShowView(1);
  QImage img(64, 48, QImage::Format_RGB32);
  img.fill(QColor(200, 30, 30));
  const std::string png = dir + "/pic.png";
  ASSERT_TRUE(img.save(QString::fromStdString(png)));
  TGraphicImage* pic = editor.AddAcquiredPicture(png);
  EXPECT_EQ(pic->Width(), 64);
  EXPECT_EQ(pic->Height(), 48);
  const std::string pdf = dir + "/pic.pdf";
  auto printer = PdfPrinter(pdf);
  editor.PrintTo(*printer);
  const auto r = RunCommand({"pdfimages", "-list", pdf});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One image of 64 x 48 pixels; 6.4 mm wide, so at 64 / (6.4 / 25.4) = 254 pixels per inch.
  std::istringstream lines(r.out);
  std::string line;
  int images = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string page, num, type;
    int width = 0, height = 0;
    if (!(f >> page >> num >> type >> width >> height) || type != "image") continue;
    ++images;
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    std::string color, comp, bpc, enc, interp, object, id;
    int xppi = 0;
    f >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi;
    EXPECT_NEAR(xppi, 254, 2);
  }
  EXPECT_EQ(images, 1);
}

TEST(LabelEditor, FailingPrintJobIsAbortedAndReported) {
  TLabelEditForm editor;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QStringLiteral("/nonexistent-folder/x/label.pdf"));
  EXPECT_THROW(editor.PrintTo(printer), Exception);
  EXPECT_NE(printer.printerState(), QPrinter::Active);
  EXPECT_EQ(editor.BackView->Zoom(), 1.0);
}

TEST(LabelEditor, AcquiringFromTheTestScannerAddsAPictureOfTheScannedSize) {
  ORV_REQUIRE_TOOL("scanimage");
  const std::string conf = orv::test::MakeTempDir("sane");
  { std::ofstream(conf + "/dll.conf") << "test\n"; }
  ::setenv("SANE_CONFIG_DIR", conf.c_str(), 1);
  // What scanimage gets from the same source, as a PNM header.
  const std::string pnm = conf + "/scan.pnm";
  const auto r = RunCommand({"sh", "-c", "scanimage -d test:0 --resolution 254 --format=pnm > '" + pnm + "'"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(pnm, std::ios::binary);
  std::string magic, token;
  int w = 0, h = 0;
  in >> magic;
  while (in >> token && token[0] == '#') std::getline(in, token);  // comment lines
  w = std::atoi(token.c_str());
  in >> h;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);

  TLabelEditForm editor;
  ASSERT_NE(editor.SourceManager(), nullptr);
  ASSERT_TRUE(editor.ui->miTWAIN->isEnabled());
  editor.SourceManager()->SetSource("test:0");
  editor.ShowView(2);
  const int before = editor.DiscView->Objects()->Count();
  const QStringList tempBefore = QDir(QString::fromStdString(orv::paths::TempDir())).entryList(QDir::Files);
  editor.ui->acAcquire->trigger();
  ASSERT_EQ(editor.DiscView->Objects()->Count(), before + 1);
  auto* pic = dynamic_cast<TGraphicImage*>(editor.DiscView->Objects()->Items(before));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->Left(), 100);
  EXPECT_EQ(pic->Top(), 100);
  EXPECT_EQ(pic->Width(), w);
  EXPECT_EQ(pic->Height(), h);
  EXPECT_EQ(pic->Image().size(), QSize(w, h));
  // The temporary picture file is gone again.
  EXPECT_EQ(QDir(QString::fromStdString(orv::paths::TempDir())).entryList(QDir::Files), tempBefore);
  ::unsetenv("SANE_CONFIG_DIR");
}

TEST(LabelEditor, AcquiringFromASourceThatCannotBeOpenedSaysSoAndAddsNothing) {
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.Reset();
  dialogs.SetScripted(true);
  dialogs.QueueAnswer(1);
  TLabelEditForm editor;
  ASSERT_NE(editor.SourceManager(), nullptr);
  editor.SourceManager()->SetSource("nosuchbackend:0");
  editor.ShowView(0);
  const int before = editor.FrontView->Objects()->Count();
  editor.ui->acAcquire->trigger();
  EXPECT_EQ(editor.FrontView->Objects()->Count(), before);
  const auto requests = dialogs.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].Text.contains(QStringLiteral("could not be opened"))) << requests[0].Text.toStdString();
  dialogs.Reset();
}

TEST(LabelEditor, NewEditorWritesTheDefaultDocument) {
  TLabelEditForm editor;
  std::vector<std::uint8_t> out;
  TLabelWriter w(out);
  editor.SaveToStream(w);
  TLabelDocument fresh;
  EXPECT_EQ(out, fresh.SaveToBytes());
  EXPECT_EQ(editor.windowTitle(), QStringLiteral("Labels"));
}

TEST(LabelEditor, OpenAppendsAndSaveAfterOpenAsksForAName) {
  const std::string dir = orv::test::MakeTempDir("lbl");
  TLabelDocument source;
  auto* t = new TGraphicText(&source.FrontView);
  t->SetText("stored");
  source.SaveToFile(dir + "/a.lbl");
  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.Reset();
  dialogs.SetScripted(true);
  FinalizeGlobalSettings();  // the settings of this case's folders
  TLabelEditForm editor;
  new TGraphicText(editor.FrontView->Objects());
  const int before = editor.FrontView->Objects()->Count();
  dialogs.QueueFileAnswer({QString::fromStdString(dir + "/a.lbl")});
  editor.ui->acOpen->trigger();
  EXPECT_EQ(editor.FrontView->Objects()->Count(), before + 1);
  dialogs.QueueFileAnswer({QString::fromStdString(dir + "/b.lbl")});
  editor.ui->acSave->trigger();
  EXPECT_EQ(editor.FileName(), dir + "/b.lbl");
  EXPECT_EQ(dialogs.Requests().back().Kind, orv::dialogs::TRequestKind::SaveFile);
  // Both dialogs start in the labels folder: the user's own, never the program's.
  for (const auto& r : dialogs.Requests())
    EXPECT_EQ(r.Directory, QString::fromStdString(orv::paths::XdgDataHome() + "/orv/Labels"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir + "/b.lbl")));
  // A damaged file is refused with the list error and nothing is added.
  { std::ofstream(dir + "/bad.lbl", std::ios::binary) << "DWLA\x01"; }
  dialogs.QueueFileAnswer({QString::fromStdString(dir + "/bad.lbl")});
  dialogs.QueueAnswer(1);
  const int now = editor.FrontView->Objects()->Count();
  editor.ui->acOpen->trigger();
  EXPECT_EQ(editor.FrontView->Objects()->Count(), now);
  EXPECT_TRUE(dialogs.Requests().back().Text.contains(QStringLiteral("does not contain a valid graphic list")));
  dialogs.Reset();
}

TEST(LabelEditor, PageKeysMoveTheCurrentViewsTrackLines) {
  TLabelEditForm editor;
  BuildNewProjectLabel(editor, AudioProject());
  editor.ShowView(1);
  auto* track = dynamic_cast<TSplitGraphicText*>(editor.BackView->Objects()->Items(editor.BackView->Objects()->Count() - 1));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->Top(), 480);
  editor.MoveTrackLines(-10);
  EXPECT_EQ(track->Top(), 470);
  editor.ShowView(2);
  editor.MoveTrackLines(10);  // the disc view holds no track lines
  EXPECT_EQ(track->Top(), 470);
}

TEST(LabelEditor, NewProjectLabelListsTracksAndIsNotStoredTwice) {
  TLabelEditForm editor;
  BuildNewProjectLabel(editor, AudioProject());
  SetProjectFields(editor, AudioProject());
  std::vector<std::int32_t> tops;
  for (int i = 0; i < editor.FrontView->Objects()->Count(); ++i)
    if (auto* t = dynamic_cast<TSplitGraphicText*>(editor.FrontView->Objects()->Items(i))) tops.push_back(t->Top());
  EXPECT_EQ(tops, (std::vector<std::int32_t>{400, 440, 480}));
  // Stored and opened again: the tracks are not in the document, the bound texts are.
  std::vector<std::uint8_t> tail;
  TLabelWriter w(tail);
  editor.SaveToStream(w);
  TLabelEditForm again;
  TLabelReader r(tail);
  again.LoadFromStream(r);
  int splits = 0, titles = 0;
  for (TGraphicObjectList* list : again.Document().Views)
    for (int i = 0; i < list->Count(); ++i) {
      if (dynamic_cast<TSplitGraphicText*>(list->Items(i))) ++splits;
      if (auto* t = dynamic_cast<TGraphicText*>(list->Items(i)); t && t->BoundField == 1) ++titles;
    }
  EXPECT_EQ(splits, 0);
  EXPECT_EQ(titles, 4);
}

TEST(LabelEditor, FoldersAreListedInAtMostThreeColumns) {
  TLabelEditForm editor;
  TLabelProjectData data;
  data.HasDataTrack = true;
  for (int i = 0; i < 200; ++i) data.Folders.push_back({"Folder " + std::to_string(i), nullptr});
  BuildNewProjectLabel(editor, data);
  std::set<std::int32_t> columns;
  int listed = 0;
  for (int i = 0; i < editor.BackView->Objects()->Count(); ++i)
    if (auto* t = dynamic_cast<TGraphicText*>(editor.BackView->Objects()->Items(i)); t && t->BoundField == 5) {
      columns.insert(t->Left());
      ++listed;
      EXPECT_GE(t->Top(), 300);
      EXPECT_LE(t->Top(), 1100 + 100);
    }
  EXPECT_EQ(columns, (std::set<std::int32_t>{100, 400, 800}));
  EXPECT_LT(listed, 200);
}
