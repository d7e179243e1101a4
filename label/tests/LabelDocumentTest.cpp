// Label documents and their object lists: bytes as written, round trips, older list versions and
// damaged input. Expected bytes are assembled here field by field, apart from the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPainter>

#include <cstring>
#include <fstream>
#include <iterator>

#include "label/LabelDocument.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An independent little-endian assembler for expected bytes.
struct B {
  // The bytes so far. The methods append here and return the object, so a record reads as one
  // chain in file order.
  Bytes b;
  B& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  B& u8(int v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
  B& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  // Takes 64 bits so that sizes and negative numbers both pass unchanged; -5 becomes FB FF FF FF.
  B& i32(std::int64_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<int>((v >> (8 * i)) & 0xFF)); return *this; }
  B& zeros(int n) { for (int i = 0; i < n; ++i) u8(0); return *this; }
  B& bytes(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
  // Left, top, width and height: the 16 bytes each object record starts with after its class
  // number.
  B& base(int l, int t, int w, int h) { return i32(l).i32(t).i32(w).i32(h); }
  // Always 44 bytes for names up to 31 bytes: ten for colour, size, pitch and style, one for the
  // name's length, 31 for the name filled up with zeros, and two more zeros. A longer name would
  // break the fixed size, as a negative count makes zeros write nothing.
  B& font(std::int32_t color, int size, int pitch, int style, const std::string& name) {
    i32(color).i32(size).u8(pitch).u8(style).u8(static_cast<int>(name.size())).raw(name);
    return zeros(31 - static_cast<int>(name.size())).zeros(2);
  }
  // The part shared by straight and round texts: 16 bytes of bounds, 44 of font, a 16-bit length
  // with the text, then alignment, angle and bound field. That is 71 bytes plus the text, so "ab"
  // takes 73.
  B& text(int l, int t, int w, int h, const std::string& s, int align, int angle, int bound) {
    base(l, t, w, h).font(0, 10, 0, 0, "Arial").u16(static_cast<int>(s.size())).raw(s);
    return u8(align).i32(angle).i32(bound);
  }
};

// The 47 bytes of a new document's layout: eleven 32-bit numbers and three single bytes, without
// padding between them.
Bytes DefaultLayout() {
  return B().i32(600).i32(240).i32(294).i32(1550).u8(0).u8(1).i32(0).i32(0).i32(0).i32(350).i32(1250)
      .i32(900).i32(100).u8(1).b;
}

// Nine bytes: the magic, a 16-bit version and a count of zero.
Bytes EmptyList(int version = 3) { return B().raw("GRL").u16(version).i32(0).b; }

// Puts the parts in file order: magic, version, layout length, layout, then the front, back and
// disc lists. The length is fixed at 47, so a test with another layout size must build its
// document itself.
Bytes DocumentWith(const Bytes& front, const Bytes& back = EmptyList(), const Bytes& disc = EmptyList()) {
  return B().raw("DWLA").u16(1).i32(47).bytes(DefaultLayout()).bytes(front).bytes(back).bytes(disc).b;
}

// Counts what a save would write. Count() itself is higher, because a document's views also hold
// helper objects that are marked as subsidiary.
int StoredCount(const TGraphicObjectList& list) {
  int n = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (!(list.Items(i)->Flags & (TGraphicObject::gfSubsidiary | TGraphicObject::gfNotStored))) ++n;
  return n;
}

// A tiny picture made here, as the editor would load it from a PNG file.
std::string MakePng(const std::string& dir, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(10, 200, 30));
  // One odd corner pixel makes a flipped picture or swapped colour channels show up after loading.
  img.setPixelColor(0, 0, QColor(255, 0, 0));
  const std::string path = dir + "/pic.png";
  EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
  return path;
}

// Fills one document with an object of every kind that is stored.
void FillEveryKind(TLabelDocument& doc, const std::string& dir) {
  auto* title = new TGraphicText(&doc.FrontView);
  title->SetBounds(100, 100, 800, 80);
  TLabelFont f;
  f.Name = "DejaVu Serif";
  f.Size = 14;
  f.Style = TLabelFont::fsBold | TLabelFont::fsUnderline;
  f.Color = 0x0000FF;
  f.Pitch = 1;
  title->SetFont(f);
  title->SetText("Caf\xe9 Titel");  // an 8-bit text as older files carry it
  title->BoundField = 1;
  auto* spine = new TGraphicText(&doc.BackView);
  spine->SetBounds(0, 0, 60, 1200);
  spine->SetAngle(90);
  spine->SetText("Artist - Title");
  spine->BoundField = 4;
  auto* right = new TGraphicText(&doc.BackView);
  right->SetBounds(1450, 5, 55, 1200);
  right->SetAngle(270);
  right->SetAlignment(1);
  right->SetText("Artist - Title");
  auto* round = new TGraphicRoundText(&doc.DiscView);
  round->SetBounds(300, 300, 600, 600);
  round->SetText("Around the disc");
  round->StartAngle = 130;
  round->ClockWise = 0;
  for (std::uint8_t kind = 0; kind <= 4; ++kind) {
    auto* s = new TGraphicShape(&doc.FrontView);
    s->SetKind(kind);
    s->SetBounds(10 * kind, 20, 300, 200);
    // The values differ from kind to kind so that a field lost or swapped on the way through a
    // file is noticed.
    s->Pen = TLabelPen{0x123456, 3, kind, static_cast<std::uint8_t>(kind == 2 ? 3 : 4)};
    s->Brush = TLabelBrush{0x00FF00, static_cast<std::uint8_t>(kind + 1)};
  }
  auto* pic = new TGraphicImage(&doc.BackView);
  pic->SetBounds(0, 0, 1510, 1180);
  pic->LoadPictureFile(MakePng(dir, 7, 5));
  // Moves the picture ahead of the two texts made before it, so the file order differs from the
  // order of creation.
  pic->SendToBack();
  // Covers the record that carries the empty flag and no bitmap.
  new TGraphicImage(&doc.DiscView);  // no picture
  auto* plain = new TGraphicObject(&doc.DiscView);
  plain->SetBounds(1, 2, 3, 4);
  // Generated objects are never written.
  auto* generated = new TSplitGraphicText(&doc.FrontView);
  generated->SetText("1. Track");
  generated->SetRightText("3:12");
  auto* unstored = new TGraphicText(&doc.FrontView);
  unstored->Flags |= TGraphicObject::gfNotStored;
}

// Checks two things: the list error is thrown, and a save afterwards gives the same bytes as
// before. Loading must therefore read everything before it touches the document.
void ExpectRefusedAsList(const Bytes& bytes) {
  TLabelDocument doc;
  const Bytes before = doc.SaveToBytes();
  EXPECT_THROW(doc.LoadFromStream(bytes), EGraphicListError);
  EXPECT_EQ(doc.SaveToBytes(), before) << "a refused document changed the editor";
}

}  // namespace

TEST(LabelDocument, NewDocumentIsWrittenWithDefaultsAndEmptyLists) {
  TLabelDocument doc;
  const Bytes expected = DocumentWith(EmptyList());
  EXPECT_EQ(doc.SaveToBytes(), expected);
  // The sum is 84 bytes: 10 of header, 47 of layout and three lists of 9.
  EXPECT_EQ(expected.size(), 4u + 2 + 4 + 47 + 3 * 9);
}

// A FIFO named as a label file is refused at once; opening it plainly would wait for a writer.
TEST(LabelDocument, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = orv::test::MakeTempDir("lbl") + "/pipe.lbl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TLabelDocument doc;
  EXPECT_THROW(doc.LoadFromFile(fifo), Exception);
}

// Saves, loads and saves again, then compares the two files. Equal files alone could hide a field
// that is dropped both times, so the loaded objects are checked against what was made as well.
TEST(LabelDocument, EveryObjectKindRoundTripsByteForByte) {
  const std::string dir = orv::test::MakeTempDir("lbl");
  TLabelDocument doc;
  FillEveryKind(doc, dir);
  // Both values are moved off their defaults, so a layout that was not read would be noticed.
  doc.SetLayoutU8(TLabelDocument::loFoldable, 1);
  doc.SetLayoutI32(TLabelDocument::loDiscLabelLeft, 905);
  const std::string a = dir + "/a.lbl", b = dir + "/b.lbl";
  doc.SaveToFile(a);

  TLabelDocument loaded;
  loaded.LoadFromFile(a);
  loaded.SaveToFile(b);
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  const Bytes ba((std::istreambuf_iterator<char>(fa)), {}), bb((std::istreambuf_iterator<char>(fb)), {});
  ASSERT_FALSE(ba.empty());
  EXPECT_EQ(ba, bb);

  // What was read is what was made.
  EXPECT_EQ(StoredCount(loaded.FrontView), 6);  // title and five shapes
  // The picture and the two spine texts.
  EXPECT_EQ(StoredCount(loaded.BackView), 3);
  // The round text, the empty image and the plain object.
  EXPECT_EQ(StoredCount(loaded.DiscView), 3);
  EXPECT_TRUE(loaded.Foldable());
  EXPECT_EQ(loaded.LayoutI32(TLabelDocument::loDiscLabelLeft), 905);
  // The front view starts with one helper object, so the first loaded object is at index 1. The
  // back and disc views have two each, which is why their first loaded objects are looked up at
  // index 2.
  const auto* title = dynamic_cast<const TGraphicText*>(loaded.FrontView.Items(1));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Text(), "Caf\xe9 Titel");
  // The byte E9 alone is no valid UTF-8 and is shown as an 8-bit character, while Text() keeps the
  // byte as it was.
  EXPECT_EQ(title->DisplayText(), QString::fromUtf8("Café Titel"));
  EXPECT_EQ(title->Font().Name, "DejaVu Serif");
  EXPECT_EQ(title->Font().Style, TLabelFont::fsBold | TLabelFont::fsUnderline);
  EXPECT_EQ(title->BoundField, 1);
  const auto* pic = dynamic_cast<const TGraphicImage*>(loaded.BackView.Items(2));
  ASSERT_NE(pic, nullptr);
  ASSERT_TRUE(pic->PictureAssigned());
  EXPECT_EQ(pic->Image().size(), QSize(7, 5));
  EXPECT_EQ(pic->Image().pixelColor(0, 0), QColor(255, 0, 0));
  // The picture came from a PNG file but is kept as a bitmap file, which starts with BM.
  EXPECT_EQ(std::memcmp(pic->Bitmap().data(), "BM", 2), 0);
  const auto* round = dynamic_cast<const TGraphicRoundText*>(loaded.DiscView.Items(2));
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round->StartAngle, 130);
  EXPECT_EQ(round->ClockWise, 0);
}

// Being bound to a field does not make a generated track text a stored one.
TEST(LabelDocument, OnlySubsidiaryAndGeneratedObjectsGiveEmptyLists) {
  TLabelDocument doc;
  auto* line = new TGraphicShape(&doc.BackView);
  line->Flags |= TGraphicObject::gfSubsidiary;
  auto* track = new TSplitGraphicText(&doc.BackView);
  track->BoundField = 3;
  auto* gen = new TGraphicText(&doc.FrontView);
  gen->Flags |= TGraphicObject::gfNotStored;
  EXPECT_EQ(doc.SaveToBytes(), DocumentWith(EmptyList()));
}

// Lists of the three versions: version 1 images always carry a bitmap record; version 2 adds the
// empty flag; texts along a circle carry their angle and direction only from version 3.
struct VersionCase {
  // The version written in the list's header; list holds the complete bytes, and the other members
  // are what the reader must make of them.
  int version;
  Bytes list;
  bool imageAssigned;
  std::int32_t startAngle;
  int clockwise;
};

// The parameter is an index into VersionCases, not a version: 0 selects version 1.
class ListVersions : public ::testing::TestWithParam<int> {};

// The three lists hold the same objects in the same order. The shape comes last on purpose: if the
// reader took too many or too few bytes for the image or the round text, the shape would come out
// wrong. Versions 1 and 2 say nothing about the circle, so its defaults of 45 degrees and
// clockwise are expected.
std::vector<VersionCase> VersionCases() {
  const Bytes bmp = BitmapFileOf([] { QImage i(2, 3, QImage::Format_RGB32); i.fill(Qt::blue); return i; }());
  std::vector<VersionCase> cases;
  // Version 1: image (no empty flag, bitmap record), round text (text data only), shape after it.
  cases.push_back({1,
                   B().raw("GRL").u16(1).i32(3)
                       .i32(2).base(1, 2, 3, 4).u8(0).i32(static_cast<std::int64_t>(bmp.size())).bytes(bmp)
                       .i32(4).text(5, 6, 7, 8, "ab", 2, 0, 0)
                       .i32(3).base(9, 9, 9, 9).u8(2).i32(0xFF).u8(1).zeros(3).i32(0).i32(2).u8(1).u8(4).zeros(2).b,
                   true, 45, 1});
  // Version 2: image with the empty flag set; round text still without its angle.
  cases.push_back({2,
                   B().raw("GRL").u16(2).i32(3)
                       .i32(2).base(1, 2, 3, 4).u8(0).u8(1)
                       .i32(4).text(5, 6, 7, 8, "ab", 2, 0, 0)
                       .i32(3).base(9, 9, 9, 9).u8(2).i32(0xFF).u8(1).zeros(3).i32(0).i32(2).u8(1).u8(4).zeros(2).b,
                   false, 45, 1});
  // Version 3: image with a picture; round text with start angle 200, counter-clockwise.
  cases.push_back({3,
                   B().raw("GRL").u16(3).i32(3)
                       .i32(2).base(1, 2, 3, 4).u8(0).u8(0).i32(static_cast<std::int64_t>(bmp.size())).bytes(bmp)
                       .i32(4).text(5, 6, 7, 8, "ab", 2, 0, 0).i32(200).u8(0).u8(0)
                       .i32(3).base(9, 9, 9, 9).u8(2).i32(0xFF).u8(1).zeros(3).i32(0).i32(2).u8(1).u8(4).zeros(2).b,
                   true, 200, 0});
  return cases;
}

TEST_P(ListVersions, AreReadAsTheirVersionSays) {
  const VersionCase c = VersionCases()[static_cast<std::size_t>(GetParam())];
  // A list outside a document has no helper objects, so the loaded ones start at index 0.
  TGraphicObjectList list;
  TLabelReader r(c.list);
  list.LoadFromStream(r);
  // Nothing may be left over; stray bytes would be taken for the start of the next list in a
  // document.
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(list.Version, c.version);
  ASSERT_EQ(list.Count(), 3);
  const auto* img = dynamic_cast<TGraphicImage*>(list.Items(0));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->PictureAssigned(), c.imageAssigned);
  if (c.imageAssigned) {
    EXPECT_EQ(img->Image().size(), QSize(2, 3));
  }
  const auto* round = dynamic_cast<TGraphicRoundText*>(list.Items(1));
  ASSERT_NE(round, nullptr);
  EXPECT_EQ(round->Text(), "ab");
  EXPECT_EQ(round->Alignment(), 2);
  EXPECT_EQ(round->StartAngle, c.startAngle);
  EXPECT_EQ(round->ClockWise, c.clockwise);
  const auto* shape = dynamic_cast<TGraphicShape*>(list.Items(2));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->Kind(), 2);
  EXPECT_EQ(shape->Brush.Color, 0xFF);
  EXPECT_EQ(shape->Brush.Style, 1);
  EXPECT_EQ(shape->Pen.Width, 2);
  EXPECT_EQ(shape->Pen.Mode, 4);
  // Written again, every version becomes version 3 and reads back the same.
  Bytes out;
  TLabelWriter w(out);
  list.SaveToStream(w);
  // Bytes 3 and 4 follow the three-letter magic and hold the version, low byte first.
  EXPECT_EQ(out[3] | (out[4] << 8), 3);
  TGraphicObjectList again;
  TLabelReader r2(out);
  again.LoadFromStream(r2);
  Bytes out2;
  TLabelWriter w2(out2);
  again.SaveToStream(w2);
  EXPECT_EQ(out, out2);
}

INSTANTIATE_TEST_SUITE_P(Versions, ListVersions, ::testing::Values(0, 1, 2));

// Loading twice doubles the stored objects, 2 * 6 = 12 in front and 2 * 3 = 6 on the disc, while
// layout and version are overwritten. A caller who wants a fresh document must start with an empty
// one.
TEST(LabelDocument, ReadingAppendsAndReplacesLayoutAndVersion) {
  const std::string dir = orv::test::MakeTempDir("lbl");
  TLabelDocument source;
  FillEveryKind(source, dir);
  source.SetLayoutI32(TLabelDocument::loInlayBackTop, 1600);
  const Bytes bytes = source.SaveToBytes();
  TLabelDocument doc;
  doc.LoadFromStream(bytes);
  doc.LoadFromStream(bytes);
  EXPECT_EQ(StoredCount(doc.FrontView), 12);
  EXPECT_EQ(StoredCount(doc.DiscView), 6);
  EXPECT_EQ(doc.LayoutI32(TLabelDocument::loInlayBackTop), 1600);
  EXPECT_EQ(doc.Version, 1);
}

TEST(LabelDocument, LayoutLengthsShorterAndLongerThanTheBlock) {
  // 8 bytes: only the inlay front position is replaced.
  Bytes shortDoc = B().raw("DWLA").u16(1).i32(8).i32(700).i32(300).bytes(EmptyList()).bytes(EmptyList())
                       .bytes(EmptyList()).b;
  TLabelDocument a;
  a.LoadFromStream(shortDoc);
  EXPECT_EQ(a.LayoutI32(TLabelDocument::loInlayFrontLeft), 700);
  EXPECT_EQ(a.LayoutI32(TLabelDocument::loInlayFrontTop), 300);
  // Not covered by the eight bytes, so the default stays.
  EXPECT_EQ(a.LayoutI32(TLabelDocument::loInlayBackTop), 1550);
  // 51 bytes: the 47 are taken and the four after them passed over, never into the block.
  Bytes layout = DefaultLayout();
  // Changes only the low byte of the first number: 600 is 0x0258 and becomes 0x0277, which is 631.
  layout[0] = 0x77;
  // The lists follow right after the four extra bytes, so skipping any other number of bytes would
  // miss the first list's magic.
  Bytes longDoc = B().raw("DWLA").u16(1).i32(51).bytes(layout).i32(-1).bytes(EmptyList()).bytes(EmptyList())
                      .bytes(EmptyList()).b;
  TLabelDocument b;
  b.LoadFromStream(longDoc);
  EXPECT_EQ(b.LayoutI32(TLabelDocument::loInlayFrontLeft), 0x77 | (600 & 0xFF00));
  EXPECT_EQ(b.LayoutU8(TLabelDocument::loPrintSubsidiaryLines), 1);
}

// A wrong header has an error type of its own, apart from the list error that damaged contents
// give. An exception of another type would escape the catch and fail the test.
TEST(LabelDocument, WrongMagicOrNewerVersionIsNoLabelFile) {
  for (const Bytes& bytes : {B().raw("DWLB").u16(1).i32(47).bytes(DefaultLayout()).b,
                             B().raw("DWLA").u16(2).i32(47).bytes(DefaultLayout()).b,
                             B().raw("VCD").u8(0).u16(34).b}) {
    TLabelDocument doc;
    try {
      doc.LoadFromStream(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const ELabelFileError& e) {
      EXPECT_EQ(e.Message(), "Invalid label file");
    }
  }
}

TEST(LabelDocument, DamagedListsAreRefusedWholeWithTheListError) {
  const Bytes okText = B().raw("GRL").u16(3).i32(1).i32(1).text(1, 2, 3, 4, "xy", 0, 0, 1).b;
  // The control: the same text record loads undamaged, so the refusals below come from the damage
  // and not from a badly built record.
  ASSERT_NO_THROW({ TLabelDocument d; d.LoadFromStream(DocumentWith(okText)); });
  // Claims 65535 bytes of text where far fewer follow.
  Bytes longText = B().raw("GRL").u16(3).i32(1).i32(1).base(1, 2, 3, 4).font(0, 10, 0, 0, "Arial").u16(0xFFFF).raw("xy").b;
  // A name length of 32 exceeds the 31 bytes the field has room for.
  Bytes longName = B().raw("GRL").u16(3).i32(1).i32(1).base(1, 2, 3, 4).i32(0).i32(10).u8(0).u8(0).u8(32).zeros(33).b;
  // The largest positive 32-bit size with only eight bytes of bitmap; it must be refused by
  // comparison with what is left.
  Bytes longBitmap = B().raw("GRL").u16(3).i32(1).i32(2).base(1, 2, 3, 4).u8(0).u8(0).i32(0x7FFFFFFF).zeros(8).b;
  Bytes negativeBitmap = B().raw("GRL").u16(3).i32(1).i32(2).base(1, 2, 3, 4).u8(0).u8(0).i32(-5).zeros(8).b;
  // A count of over two thousand million with a single object behind it: the count cannot be
  // trusted as a size to reserve.
  Bytes manyObjects = B().raw("GRL").u16(3).i32(0x7FFFFFFF).i32(0).base(1, 2, 3, 4).b;
  Bytes negativeCount = B().raw("GRL").u16(3).i32(-1).b;
  // The first object is valid and the second has class number 5, one past the highest in use, so
  // the refusal comes after an object has already been read.
  Bytes unknownClass = B().raw("GRL").u16(3).i32(2).i32(0).base(1, 2, 3, 4).i32(5).base(1, 2, 3, 4).b;
  Bytes badListMagic = B().raw("GRX").u16(3).i32(0).b;
  Bytes newerList = B().raw("GRL").u16(4).i32(0).b;
  // So close to the 32-bit limit that adding the length to a read position in 32 bits would
  // overflow.
  const Bytes hugeLayout = B().raw("DWLA").u16(1).i32(0x7FFFFFF0).bytes(DefaultLayout()).b;
  const Bytes negativeLayout = B().raw("DWLA").u16(1).i32(-47).bytes(DefaultLayout()).b;
  // Despite the variable's name, the damaged list goes into the back view's place, behind a good
  // front list.
  for (const Bytes& front : {longText, longName, longBitmap, negativeBitmap, manyObjects, negativeCount,
                             unknownClass, badListMagic, newerList})
    ExpectRefusedAsList(DocumentWith(okText, front));  // a good front list is not kept either
  ExpectRefusedAsList(hugeLayout);
  ExpectRefusedAsList(negativeLayout);
}

// Cuts a full document at each length from 0 to one byte short of complete, so the end falls
// inside every kind of record. Even an empty input counts as a damaged list here, not as a wrong
// header.
TEST(LabelDocument, TruncationAtEveryLengthIsRefused) {
  const std::string dir = orv::test::MakeTempDir("lbl");
  TLabelDocument source;
  FillEveryKind(source, dir);
  const Bytes full = source.SaveToBytes();
  for (std::size_t n = 0; n < full.size(); ++n) {
    TLabelDocument doc;
    TLabelReader r(full.data(), n);
    EXPECT_THROW(doc.LoadFromStream(r), EGraphicListError) << "at length " << n;
    // Objects read before the cut must not stay in any of the three views.
    EXPECT_EQ(StoredCount(doc.FrontView) + StoredCount(doc.BackView) + StoredCount(doc.DiscView), 0);
  }
}

// Field 1 is bound to one text in each of the three views and to the round text, which makes 4.
// The track text is bound to field 3 and is reached only by that number; a field without texts
// gives 0 and no error.
TEST(LabelDocument, SetFieldTextCountsTheBoundTexts) {
  TLabelDocument doc;
  for (TGraphicObjectList* list : doc.Views) {
    auto* t = new TGraphicText(list);
    t->BoundField = 1;
  }
  auto* round = new TGraphicRoundText(&doc.DiscView);
  round->BoundField = 1;
  auto* track = new TSplitGraphicText(&doc.BackView);
  track->BoundField = 3;
  EXPECT_EQ(doc.SetFieldText(1, "Title"), 4);
  EXPECT_EQ(round->Text(), "Title");
  EXPECT_EQ(doc.SetFieldText(2, "Nobody"), 0);
  EXPECT_EQ(doc.SetFieldText(3, "1. Song"), 1);
  EXPECT_EQ(track->Text(), "1. Song");
}

// The text starting at 1300 and the track text are hidden while the inlay is not foldable and come
// back once it is. The text at 100 stays visible in the first state.
TEST(LabelDocument, FrontPageObjectsFollowTheInlayKind) {
  TLabelDocument doc;
  auto* right = new TGraphicText(&doc.FrontView);
  right->SetBounds(1300, 100, 800, 80);
  auto* track = new TSplitGraphicText(&doc.FrontView);
  track->BoundField = 3;
  auto* left = new TGraphicText(&doc.FrontView);
  left->SetBounds(100, 100, 800, 80);
  doc.UpdateFrontPageObjects();
  EXPECT_FALSE(right->Flags & TGraphicObject::gfVisible);
  EXPECT_FALSE(track->Flags & TGraphicObject::gfVisible);
  EXPECT_TRUE(left->Flags & TGraphicObject::gfVisible);
  doc.SetLayoutU8(TLabelDocument::loFoldable, 1);
  // Called again after the layout change, since the visibility flags are worked out here.
  doc.UpdateFrontPageObjects();
  EXPECT_TRUE(right->Flags & TGraphicObject::gfVisible);
  EXPECT_TRUE(track->Flags & TGraphicObject::gfVisible);
}

// Half of each diameter is taken in whole numbers first: 1180 / 2 = 590 and 401 / 2 = 200 give
// 390. Halving the difference, 779 / 2, would give 389.
TEST(LabelDocument, DiscHoleIsCentredOnTheOutline) {
  TLabelDocument doc;
  doc.SetDiscDiameters(1180, 401);
  EXPECT_EQ(doc.DiscOutline->Width(), 1180);
  EXPECT_EQ(doc.DiscHole->Width(), 401);
  EXPECT_EQ(doc.DiscHole->Left(), 590 - 200);
  EXPECT_EQ(doc.DiscHole->Top(), 590 - 200);
}

TEST(LabelDocument, LongFaceNamesAreCutAndOverlongTextsRefused) {
  TLabelDocument doc;
  auto* t = new TGraphicText(&doc.FrontView);
  TLabelFont f;
  // The name has 33 bytes and the field 31. A cut after 31 bytes would leave half of the two-byte
  // character, so the whole character goes and 30 bytes remain.
  f.Name = std::string(30, 'a') + "\xc3\xa9" + "b";  // the 31st byte starts a two-byte character
  t->SetFont(f);
  TLabelDocument loaded;
  loaded.LoadFromStream(doc.SaveToBytes());
  EXPECT_EQ(dynamic_cast<TGraphicText*>(loaded.FrontView.Items(1))->Font().Name, std::string(30, 'a'));
  // 65536 bytes are one more than the 16-bit length can express. The text itself is accepted; the
  // refusal comes when the document is saved.
  t->SetText(std::string(0x10000, 'x'));
  EXPECT_THROW(doc.SaveToBytes(), Exception);
}
