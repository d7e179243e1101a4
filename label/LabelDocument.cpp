/*
 * Keeps a label as a packed layout block plus three lists of graphic objects, and turns it into
 * bytes and back. Files and byte vectors both end up in the stream methods, which read and write
 * the same sequence: magic, version, block length, block, then the lists in the order of Views.
 * The constructor puts guide shapes into the views, and two of them stay reachable as DiscOutline
 * and DiscHole so that the disc can be resized later.
 */
#include "label/LabelDocument.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/fileio/SafeFile.h"
#include "platform/fileio/InputFile.h"

namespace {

// A dotted, black, unstored shape that only helps the eye on screen.
TGraphicShape* AddGuide(TGraphicObjectList& list, std::uint8_t kind, std::int32_t left, std::int32_t top,
                        std::int32_t width, std::int32_t height) {
  // The shape is handed its list on construction, and no other call here adds it.
  auto* shape = new TGraphicShape(&list);
  shape->SetKind(kind);
  shape->SetBounds(left, top, width, height);
  shape->Pen.Style = 2;  // dotted
  shape->Brush.Style = 1;  // clear
  // The flags are assigned whole, which leaves gfSelectable off, so the designer's ObjectAt passes
  // over these shapes.
  shape->Flags = TGraphicObject::gfVisible | TGraphicObject::gfSubsidiary | TGraphicObject::gfNotStored;
  return shape;
}

}  // namespace

TLabelDocument::TLabelDocument() {
  SetLayoutI32(loInlayFrontLeft, 600);
  SetLayoutI32(loInlayFrontTop, 240);
  SetLayoutI32(loInlayBackLeft, 294);
  SetLayoutI32(loInlayBackTop, 1550);
  SetLayoutU8(loFoldable, 0);
  SetLayoutU8(loBackOnFront, 1);
  SetLayoutI32(loInlayFormat, 0);
  SetLayoutI32(loDiscLabelFormat, 0);
  SetLayoutI32(loReserved1, 0);
  SetLayoutI32(loReserved2, 350);
  SetLayoutI32(loReserved3, 1250);
  SetLayoutI32(loDiscLabelLeft, 900);
  SetLayoutI32(loDiscLabelTop, 100);
  SetLayoutU8(loPrintSubsidiaryLines, 1);

  // Its left edge of 1200 is above the 1199 tested in UpdateFrontPageObjects, so the fold line is
  // shown and hidden together with the front-page objects.
  AddGuide(FrontView, 3, 1200, 0, 4, 1200);  // the fold
  AddGuide(BackView, 3, 65, 0, 4, 1180);     // the spines
  AddGuide(BackView, 3, 1445, 0, 4, 1180);
  DiscOutline = AddGuide(DiscView, 2, 0, 0, 1200, 1200);
  // 425 centres the hole: 1200 / 2 - 350 / 2, the same sum that SetDiscDiameters uses.
  DiscHole = AddGuide(DiscView, 2, 425, 425, 350, 350);
}

std::int32_t TLabelDocument::LayoutI32(TLayoutField f) const {
  // Built byte by byte because fields need not be aligned: loInlayFormat starts at offset 18,
  // after two single bytes. It also keeps the stored order independent of the machine.
  const std::uint32_t u = std::uint32_t(FLayout[f]) | (std::uint32_t(FLayout[f + 1]) << 8) |
                          (std::uint32_t(FLayout[f + 2]) << 16) | (std::uint32_t(FLayout[f + 3]) << 24);
  return static_cast<std::int32_t>(u);
}

void TLabelDocument::SetLayoutI32(TLayoutField f, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i) FLayout[f + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void TLabelDocument::LoadFromStream(TLabelReader& r) {
  char magic[4];
  r.ReadBytes(magic, 4);
  const std::uint16_t version = r.ReadU16();
  // Older versions are accepted; only a version above kVersion is refused.
  if (std::memcmp(magic, kMagic, 4) != 0 || version > kVersion) throw ELabelFileError("Invalid label file");
  const std::int32_t n = r.ReadI32();
  if (n < 0) throw EGraphicListError();
  // A shorter block fills only its bytes; a longer one fills the 47 and the rest is passed over.
  std::array<std::uint8_t, kLayoutSize> layout = FLayout;
  // With n = 60, 47 bytes are read and 13 skipped. With n = 20, the other 27 bytes keep the values
  // this document has now, since the copy was made from FLayout.
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), kLayoutSize);
  r.ReadBytes(layout.data(), take);
  r.Skip(static_cast<std::size_t>(n) - take);
  TGraphicObjectList scratch[3];
  for (TGraphicObjectList& list : scratch) list.LoadFromStream(r);
  // All reading is done by this point. Changing a member any earlier would leave a half-loaded
  // document when a later read throws.
  Version = version;
  FLayout = layout;
  // The guides made by the constructor stay in the views, so DiscOutline and DiscHole remain valid
  // after a load.
  for (int i = 0; i < 3; ++i) Views[i]->TakeAll(scratch[i]);
}

void TLabelDocument::LoadFromStream(const std::vector<std::uint8_t>& bytes) {
  TLabelReader r(bytes);
  LoadFromStream(r);
}

void TLabelDocument::SaveToStream(TLabelWriter& w) const {
  w.WriteBytes(kMagic, 4);
  // Writes the current version, whatever version the document was loaded with.
  w.WriteU16(kVersion);
  w.WriteI32(static_cast<std::int32_t>(kLayoutSize));
  w.WriteBytes(FLayout.data(), kLayoutSize);
  for (const TGraphicObjectList* list : Views) list->SaveToStream(w);
}

std::vector<std::uint8_t> TLabelDocument::SaveToBytes() const {
  std::vector<std::uint8_t> out;
  TLabelWriter w(out);
  SaveToStream(w);
  return out;
}

void TLabelDocument::LoadFromFile(const std::string& path) {
  // Opened as every file named from outside is: a FIFO or a device is refused without blocking.
  std::string error;
  const int fd = orv::fileio::OpenRegularFile(path, O_RDONLY, &error);
  if (fd < 0) throw Exception("Cannot open file \"" + path + "\". " + error);
  QFile f;
  // After a successful open the QFile closes the descriptor; when open fails it is still ours and
  // must be closed here.
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw Exception("Cannot open file \"" + path + "\". " + f.errorString().toStdString());
  }
  const QByteArray bytes = f.readAll();
  // readAll returns whatever it got before an error, so without this check a partly read file
  // would go on to the parser.
  if (f.error() != QFileDevice::NoError)
    throw Exception("Cannot read file \"" + path + "\". " + f.errorString().toStdString());
  LoadFromStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void TLabelDocument::SaveToFile(const std::string& path) const {
  // The bytes are complete in memory before the target is touched, so an error while serialising
  // leaves an existing file as it was.
  const std::vector<std::uint8_t> bytes = SaveToBytes();
  try {
    orv::fileio::SaveFileSafely(path, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    throw Exception("Cannot create file \"" + path + "\". " + e.what());
  }
}

int TLabelDocument::SetFieldText(int field, const std::string& bytes) {
  int changed = 0;
  for (TGraphicObjectList* list : Views) {
    for (int i = 0; i < list->Count(); ++i) {
      auto* text = dynamic_cast<TGraphicText*>(list->Items(i));
      if (text && text->BoundField == field) {
        text->SetText(bytes);
        ++changed;
      }
    }
  }
  return changed;
}

void TLabelDocument::UpdateFrontPageObjects() {
  const bool foldable = Foldable();
  for (int i = 0; i < FrontView.Count(); ++i) {
    TGraphicObject* obj = FrontView.Items(i);
    const auto* text = dynamic_cast<const TGraphicText*>(obj);
    // Text bound to field 3 or 5 is switched wherever it stands; other objects are judged by their
    // left edge alone.
    if (obj->Left() > 1199 || (text && (text->BoundField == 3 || text->BoundField == 5))) {
      if (foldable) obj->Flags |= TGraphicObject::gfVisible;
      else obj->Flags &= ~TGraphicObject::gfVisible;
    }
  }
}

void TLabelDocument::SetDiscDiameters(std::int32_t outer, std::int32_t inner) {
  // The outline is resized first because the hole is placed from its new size. With the outline at
  // 0,0, outer 1180 and inner 150 put the hole at 590 - 75 = 515.
  DiscOutline->SetBounds(DiscOutline->Left(), DiscOutline->Top(), outer, outer);
  DiscHole->SetBounds(DiscOutline->Left() + DiscOutline->Width() / 2 - inner / 2,
                      DiscOutline->Top() + DiscOutline->Height() / 2 - inner / 2, inner, inner);
}
