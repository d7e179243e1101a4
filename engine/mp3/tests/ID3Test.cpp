// ID3 tags from hand-made bytes: the version 1 block, version 2.3 and 2.4 frame lists, text
// encodings, unsynchronisation, and damaged tags.
#include <gtest/gtest.h>

#include <string>

#include "engine/mp3/ID3.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::string;

Bytes Be32(std::uint32_t v) {
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Seven bits go into each byte, so no byte has its top bit set: 300 becomes 00 00 02 2C (2 × 128 +
// 44). Values need to stay below 2^28, since higher bits are dropped.
Bytes SyncSafe(std::uint32_t v) {
  return Bytes{static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
               static_cast<char>(v & 0x7F)};
}
// A frame of version Major with the given data.
Bytes Frame(int major, const char* id, const Bytes& data, std::uint8_t status = 0, std::uint8_t format = 0) {
  // Version 2.4 writes the frame size sync-safe, the earlier one as a plain 32-bit number. The two
  // differ from 128 up: 202 bytes are 00 00 01 4A in 2.4 and 00 00 00 CA in 2.3.
  return Bytes(id) + (major == 4 ? SyncSafe(static_cast<std::uint32_t>(data.size())) : Be32(static_cast<std::uint32_t>(data.size()))) +
         static_cast<char>(status) + static_cast<char>(format) + data;
}
Bytes Text(const Bytes& text, char encoding = 0) { return Bytes(1, encoding) + text + Bytes(1, '\0'); }
Bytes Tag(int major, const Bytes& frames, std::uint8_t flags = 0, std::size_t padding = 0) {
  // The size in the tag header counts frames and padding but not the 10 header bytes themselves.
  return Bytes("ID3") + static_cast<char>(major) + '\0' + static_cast<char>(flags) +
         SyncSafe(static_cast<std::uint32_t>(frames.size() + padding)) + frames + Bytes(padding, '\0');
}
Bytes Audio() { return Bytes(2000, '\x55'); }

// A version 1 block.
Bytes V1(const Bytes& title, const Bytes& artist, const Bytes& year, const Bytes& comment, std::uint8_t genre) {
  // Pads with NULs and cuts longer text, so the block is 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes
  // whatever the arguments.
  auto field = [](Bytes s, std::size_t n) {
    s.resize(n, '\0');
    return s;
  };
  return "TAG" + field(title, 30) + field(artist, 30) + field("Album", 30) + field(year, 4) + field(comment, 30) +
         static_cast<char>(genre);
}

std::string Write(const Bytes& bytes) {
  const std::string path = orv::test::MakeTempDir("id3") + "/f.mp3";
  orv::test::WriteFileBytes(path, bytes);
  return path;
}

struct Expect {
  std::string title, artist, problemPart;
  std::size_t frames;
};

void Check(const char* what, const Bytes& file, const Expect& e) {
  TID3TagV2 tag(Write(file));
  // ReadTag is expected to succeed for a file without tags and for a damaged one too; what went
  // wrong shows in Problem() and the frame count.
  EXPECT_TRUE(tag.ReadTag()) << what;
  const TID3V2Frame* title = tag.FindFrame(ID3FrameID("TIT2"));
  const TID3V2Frame* artist = tag.FindFrame(ID3FrameID("TPE1"));
  EXPECT_EQ(title ? title->GetText() : "<none>", e.title) << what;
  EXPECT_EQ(artist ? artist->GetText() : "<none>", e.artist) << what;
  EXPECT_EQ(tag.Frames().size(), e.frames) << what;
  if (e.problemPart.empty()) {
    EXPECT_EQ(tag.Problem(), "") << what;
  } else {
    EXPECT_NE(tag.Problem().find(e.problemPart), std::string::npos) << what << ": " << tag.Problem();
  }
}

TEST(ID3, TagsAndTheirDamage) {
  const Bytes v23 = Frame(3, "TIT2", Text("Song")) + Frame(3, "TPE1", Text("Singer"));
  Bytes longTitle(200, 'L');
  Bytes unsynced = Frame(3, "TIT2", Text("A\xFF\xE0")) + Frame(3, "TPE1", Text("B"));
  Bytes unsyncedBody;
  for (std::size_t i = 0; i < unsynced.size(); ++i) {
    unsyncedBody += unsynced[i];
    // A NUL goes between FF and a following byte that is 00 or at least E0, so FF E0 in the title
    // becomes FF 00 E0. The frame sizes inside still count the bytes before this stuffing, while
    // Tag takes its size from the stuffed body.
    const bool falseSync = i + 1 < unsynced.size() && (static_cast<unsigned char>(unsynced[i + 1]) >= 0xE0 || unsynced[i + 1] == 0);
    if (static_cast<unsigned char>(unsynced[i]) == 0xFF && falseSync) unsyncedBody += '\0';
  }
  // UTF-16 with a little-endian byte-order mark: "Ça".
  const Bytes utf16("\x01\xFF\xFE\xC7\x00\x61\x00\x00\x00", 9);
  // A version 1 block alone yields six frames, and a NUL inside its title is dropped, not taken as
  // the end. In damaged tags the frames before the damage are kept: 7FFFFFF0 is reported as
  // 2147483632 bytes after TIT2 was read. The size 00 00 80 01 breaks the sync-safe rule because
  // its third byte has the top bit set.
  const struct {
    const char* what;
    Bytes file;
    Expect expect;
  } cases[] = {
      {"no tag", Audio(), {"<none>", "<none>", "", 0}},
      {"a file shorter than a version 1 block", Bytes("abc"), {"<none>", "<none>", "", 0}},
      {"version 1 only", Audio() + V1(Bytes("Intro\0Live", 10), "Band", "1999", "Hi", 17), {"IntroLive", "Band", "", 6}},
      {"version 2.3 with padding", Tag(3, v23, 0, 300) + Audio(), {"Song", "Singer", "", 2}},
      {"version 2.3 and a version 1 tail: 2.3 wins", Tag(3, v23) + Audio() + V1("Old", "Other", "", "", 1),
       {"Song", "Singer", "", 2}},
      {"version 2.4 with sync-safe sizes above 127", Tag(4, Frame(4, "TIT2", Text(longTitle, 3)) + Frame(4, "TPE1", Text("Ä", 3))) + Audio(),
       {longTitle, "Ä", "", 2}},
      {"version 2.4 with a 300 KB picture", Tag(4, Frame(4, "TIT2", Text("Pic")) + Frame(4, "APIC", Bytes(300 * 1024, 'p'))) + Audio(),
       {"Pic", "<none>", "", 2}},
      {"version 2.4 footer flag", Tag(4, Frame(4, "TIT2", Text("F")), 0x10) + "3DI\x04" + Bytes(6, '\0') + Audio(),
       {"F", "<none>", "", 1}},
      {"version 2.3 UTF-16", Tag(3, Frame(3, "TIT2", utf16)) + Audio(), {"Ça", "<none>", "", 1}},
      {"version 2.3 unsynchronised", Tag(3, unsyncedBody, 0x80) + Audio(), {Bytes("A\xC3\xBF\xC3\xA0"), "B", "", 2}},
      {"a frame larger than the tag", Tag(3, Frame(3, "TIT2", Text("Kept")) + Bytes("TPE1") + Be32(0x7FFFFFF0) + Bytes(2, '\0') + "xx") + Audio(),
       {"Kept", "<none>", "claims 2147483632 bytes", 1}},
      {"a version 2.4 frame size that is not sync-safe", Tag(4, Frame(4, "TIT2", Text("Kept")) + Bytes("TPE1\x00\x00\x80\x01\0\0x", 11)) + Audio(),
       {"Kept", "<none>", "damaged size", 1}},
      {"undefined frame flags", Tag(3, Frame(3, "TIT2", Text("Kept")) + Frame(3, "TPE1", Text("x"), 0x01)) + Audio(),
       {"Kept", "<none>", "undefined flags", 1}},
      {"a tag larger than the file", Bytes("ID3\x03\0\0", 6) + SyncSafe(100000) + Frame(3, "TIT2", Text("Short")) + Audio(),
       {"Short", "<none>", "more than the file holds", 1}},
      {"a damaged tag header falls back to version 1", Bytes("ID3\x03\0\0\x80\0\0\0", 10) + Audio() + V1("One", "Two", "", "", 1),
       {"One", "Two", "header is damaged", 6}},
      {"version 2.2 is not read", Tag(2, Bytes("TT2\0\0\x05\0Song", 10)) + Audio(), {"<none>", "<none>", "2.2", 0}},
  };
  for (const auto& c : cases) Check(c.what, c.file, c.expect);
}

TEST(ID3, Version1Fields) {
  // Four letters, 24 spaces, a NUL and a letter fill the 30 bytes. The NUL is dropped, while the
  // spaces, which a letter follows, stay.
  const Bytes comment = Bytes("Nice", 4) + Bytes(24, ' ') + Bytes(1, '\0') + Bytes(1, 'A');
  TID3TagV1 v1(Write(Audio() + V1(Bytes("Intro\0Live", 10), " Band\t", "19a9", comment, 126)));
  ASSERT_TRUE(v1.ReadTag());
  EXPECT_EQ(v1.Title, "IntroLive");
  EXPECT_EQ(v1.Artist, "Band");
  EXPECT_EQ(v1.Album, "Album");
  // A letter among the digits makes the whole year -1; the 19 before it is not used.
  EXPECT_EQ(v1.Year, -1);
  EXPECT_EQ(v1.Comment, "Nice" + Bytes(24, ' ') + "A");
  EXPECT_EQ(v1.Genre, -1);
  // Here a NUL and a byte of 5 end the comment, and neither reaches the text.
  TID3TagV1 small(Write(Audio() + V1("T", "A", "2001", Bytes("C") + Bytes(27, '\0') + Bytes("\0\x05", 2), 255)));
  ASSERT_TRUE(small.ReadTag());
  EXPECT_EQ(small.Comment, "C");
  EXPECT_EQ(small.Year, 2001);
  EXPECT_EQ(small.Genre, -1);
  // Without a version 1 block this class answers false, unlike TID3TagV2, which Check expects to
  // answer true.
  TID3TagV1 none(Write(Audio()));
  EXPECT_FALSE(none.ReadTag());
}

TEST(ID3, Version1AsFrames) {
  TID3TagV2 tag(Write(Audio() + V1("T", "A", "abcd", "C", 17)));
  ASSERT_TRUE(tag.ReadTag());
  std::string ids;
  for (const auto& f : tag.Frames()) ids += f->GetID() + " ";
  // The ids come in this order, not in that of the block's fields.
  EXPECT_EQ(ids, "TALB COMM TIT2 TCON TYER TPE1 ");
  EXPECT_EQ(tag.FindFrame(ID3FrameID("TCON"))->GetText(), "(17)");
  // The unreadable year travels on as the text -1.
  EXPECT_EQ(tag.FindFrame(ID3FrameID("TYER"))->GetText(), "-1");
  std::string d, t;
  tag.FindFrame(ID3FrameID("COMM"))->GetComment(d, t);
  EXPECT_EQ(d, "");
  EXPECT_EQ(t, "C");
}

TEST(ID3, CommentFrames) {
  // Encoding byte, language eng, description x, NUL, text, NUL: 12 bytes, which is also what
  // GetComment returns.
  const Bytes comm = Bytes(1, '\0') + "engx" + Bytes(1, '\0') + "Hello" + Bytes(1, '\0');
  TID3TagV2 tag(Write(Tag(3, Frame(3, "COMM", comm)) + Audio()));
  ASSERT_TRUE(tag.ReadTag());
  TID3V2Frame* f = tag.FindFrame(ID3FrameID("COMM"));
  ASSERT_NE(f, nullptr);
  std::string d, t;
  EXPECT_EQ(f->GetComment(d, t), static_cast<std::int32_t>(comm.size()));
  EXPECT_EQ(d, "x");
  EXPECT_EQ(t, "Hello");
  // GetText does not follow the comment layout: it starts after the encoding byte and ends at the
  // first NUL, so language and description run together.
  EXPECT_EQ(f->GetText(), "engx");
  // Same description replaces, another is added; text frames replace every frame of their id.
  tag.AddCommentFrame(ID3FrameID("COMM"), "x", "Bye");
  tag.AddCommentFrame(ID3FrameID("COMM"), "y", "Other");
  EXPECT_EQ(tag.Frames().size(), 2u);
  // Of the two COMM frames FindFrame gives the one added last.
  tag.FindFrame(ID3FrameID("COMM"))->GetComment(d, t);
  EXPECT_EQ(t, "Other");
  tag.AddTextFrame(ID3FrameID("TIT2"), "One");
  tag.AddTextFrame(ID3FrameID("TIT2"), "Two");
  EXPECT_EQ(tag.Frames().size(), 3u);
  EXPECT_EQ(tag.FindFrame(ID3FrameID("TIT2"))->GetText(), "Two");
  char small[2];
  // A buffer too small for the frame's data gives -1, not a shortened count.
  EXPECT_EQ(tag.FindFrame(ID3FrameID("TIT2"))->GetData(small, 2), -1);
}

}  // namespace
