// Records encoded and decoded without a disc: tag checksum and CRC, the malformed inputs a
// decoder must refuse (lengths from the bytes that reach past them), d-strings and dates.
#include "platform/discrecords/IsoRecords.h"
#include "platform/discrecords/UdfRecords.h"
#include "platform/sectorcodec/SectorCodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orv::discrec;

namespace {

TEST(DiscRecords, DescriptorTagChecksumAndCrc) {
  // A terminating descriptor of known bytes: the CRC of 496 zero bytes is 0, and the checksum is
  // the byte sum of identifier 8, version 3 and location 0x123.
  std::vector<std::uint8_t> d(512, 0);
  TUdfTerminating t;
  t.tag.version = 3;
  t.tag.location = 0x123;
  ASSERT_EQ(t.Encode(d.data()), 512u);
  EXPECT_EQ(d[0], 8);
  EXPECT_EQ(d[2], 3);
  EXPECT_EQ(d[4], std::uint8_t(8 + 3 + 0xF0 /* crc length 496 = 0x1F0 */ + 0x01 + 0x23 + 0x01));
  EXPECT_EQ(GetLE16(d.data() + 10), 496);
  EXPECT_EQ(GetLE16(d.data() + 8), 0);
  ASSERT_TRUE(TUdfTerminating::Decode(TByteWindow(d.data(), d.size())));
  // Which check fails first, as readers that report the reason see it.
  EXPECT_EQ(CheckUdfTag(TByteWindow(d.data(), d.size())), TUdfTagCheck::Ok);
  EXPECT_EQ(CheckUdfTag(TByteWindow(d.data(), 15)), TUdfTagCheck::Short);
  EXPECT_EQ(CheckUdfTag(TByteWindow(d.data(), 511)), TUdfTagCheck::CrcLength);
  auto wrongCrc = d;
  wrongCrc[100] = 1;
  EXPECT_EQ(CheckUdfTag(TByteWindow(wrongCrc.data(), wrongCrc.size())), TUdfTagCheck::Crc);
  wrongCrc[5] = 1;   // the reserved byte counts in the checksum
  EXPECT_EQ(CheckUdfTag(TByteWindow(wrongCrc.data(), wrongCrc.size())), TUdfTagCheck::Checksum);

  // The CRC-16/XMODEM check value over "123456789" is 0x31C3.
  EXPECT_EQ(orv::vdrive::codec::Crc16(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x31C3);
  TUdfFileIdentifier fid;
  const std::uint8_t name[] = {8, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  fid.identifier = Bytes(name, sizeof name);
  std::vector<std::uint8_t> f(64, 0);
  const std::size_t n = fid.Encode(f.data(), f.size());
  ASSERT_EQ(n, 48u);
  auto back = TUdfFileIdentifier::Decode(TByteWindow(f.data(), n));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name(), u"123456789");

  // One flipped bit anywhere: refused.
  for (std::size_t i : {std::size_t(0), std::size_t(4), std::size_t(9), std::size_t(20), n - 1}) {
    auto bad = f;
    bad[i] ^= 0x10;
    EXPECT_FALSE(TUdfFileIdentifier::Decode(TByteWindow(bad.data(), n))) << "byte " << i;
  }
}

TEST(DiscRecords, LengthsFromTheBytesNeverReachPastThem) {
  // ISO 9660 directory records.
  std::uint8_t rec[64] = {};
  TIsoDirRecord r;
  const std::uint8_t id[] = {'A', 'B', 'C'};
  r.identifier = Bytes(id, 3);
  ASSERT_EQ(r.Encode(rec, sizeof rec), 36u);
  struct Case { const char* what; std::size_t at; std::uint8_t value; std::size_t window; };
  const Case cases[] = {
      {"zero length (padding)", 0, 0, 64},
      {"length below the fixed part", 0, 20, 64},
      {"length past the window", 0, 60, 40},
      {"identifier past the record", 32, 10, 64},
      {"empty identifier", 32, 0, 64},
      {"window shorter than the length", 0, 36, 35},
  };
  for (const auto& c : cases) {
    std::uint8_t bad[64];
    std::memcpy(bad, rec, sizeof bad);
    bad[c.at] = c.value;
    EXPECT_FALSE(TIsoDirRecord::Decode(TByteWindow(bad, c.window))) << c.what;
  }
  EXPECT_TRUE(TIsoDirRecord::Decode(TByteWindow(rec, 36)));
  EXPECT_FALSE(TIsoPathRecord::Decode(TByteWindow(rec, 7), false));

  // UDF: a file identifier whose implementation use length runs past the block, a file entry
  // whose extended attribute and allocation lengths do, a logical volume whose map table does.
  std::vector<std::uint8_t> block(2048, 0);
  TUdfFileIdentifier fid;
  ASSERT_EQ(fid.Encode(block.data(), block.size()), 40u);
  PutLE16(block.data() + 36, 0xFFFF);
  EXPECT_FALSE(TUdfFileIdentifier::Decode(TByteWindow(block.data(), block.size())));

  TUdfFileEntry fe;
  fe.longAds.resize(2);
  const std::size_t feLen = fe.Encode(block.data(), block.size());
  ASSERT_EQ(feLen, 176u + 32u);
  ASSERT_TRUE(TUdfFileEntry::Decode(TByteWindow(block.data(), block.size())));
  EXPECT_FALSE(TUdfFileEntry::Decode(TByteWindow(block.data(), feLen - 1)));
  auto bad = block;
  PutLE32(bad.data() + 168, 0xFFFFFFF0u);   // L_EA
  EXPECT_FALSE(TUdfFileEntry::Decode(TByteWindow(bad.data(), bad.size())));
  bad = block;
  PutLE32(bad.data() + 172, 20);            // L_AD not a whole number of long_ads
  bad[4] = UdfTagChecksum(bad.data());
  EXPECT_FALSE(TUdfFileEntry::Decode(TByteWindow(bad.data(), bad.size())));

  TUdfLogicalVolume lvd;
  lvd.maps = {TUdfPartitionMap::Physical(0), TUdfPartitionMap::Sparable(0, 0x0201, 32, 4096, {1, 2}),
              TUdfPartitionMap::Metadata(0, 0x0250, 100, 200, 0xFFFFFFFF), TUdfPartitionMap::Virtual(0, 0x0201)};
  const std::size_t lvdLen = lvd.Encode(block.data(), block.size());
  ASSERT_EQ(lvdLen, 440u + 6u + 3 * 64u);
  auto lvdBack = TUdfLogicalVolume::Decode(TByteWindow(block.data(), lvdLen));
  ASSERT_TRUE(lvdBack);
  ASSERT_EQ(lvdBack->maps.size(), 4u);
  EXPECT_EQ(lvdBack->maps[1].kind, TUdfPartitionMap::Kind::Sparable);
  EXPECT_EQ(lvdBack->maps[1].sparingTableLocations, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(lvdBack->maps[2].kind, TUdfPartitionMap::Kind::Metadata);
  EXPECT_EQ(lvdBack->maps[2].metadataMirrorFile, 200u);
  EXPECT_EQ(lvdBack->maps[2].identifier.UdfRevision(), 0x0250);
  EXPECT_EQ(lvdBack->maps[3].kind, TUdfPartitionMap::Kind::Virtual);
  EXPECT_EQ(GetLE16(block.data() + 440 + 6 + 64 + 36), 1);   // volume sequence number of the metadata map
  bad = block;
  PutLE32(bad.data() + TUdfLogicalVolume::kOffMapCount, 3);   // more maps than the table holds
  bad[4] = UdfTagChecksum(bad.data());
  EXPECT_FALSE(TUdfLogicalVolume::Decode(TByteWindow(bad.data(), bad.size())));

  TUdfLogicalVolumeIntegrity lvid;
  lvid.freeSpace = {1};
  lvid.size = {2};
  const std::size_t lvidLen = lvid.Encode(block.data(), block.size());
  ASSERT_EQ(lvidLen, 134u);
  EXPECT_TRUE(TUdfLogicalVolumeIntegrity::Decode(TByteWindow(block.data(), lvidLen)));
  bad = block;
  PutLE32(bad.data() + 72, 0x40000000);     // partition count
  EXPECT_FALSE(TUdfLogicalVolumeIntegrity::Decode(TByteWindow(bad.data(), bad.size())));

  TUdfSpaceBitmap sbd;
  sbd.bits = 100;
  sbd.bitmap.assign(13, 0xFF);
  ASSERT_EQ(sbd.Encode(block.data(), block.size()), 37u);
  EXPECT_TRUE(TUdfSpaceBitmap::Decode(TByteWindow(block.data(), 37)));
  EXPECT_FALSE(TUdfSpaceBitmap::Decode(TByteWindow(block.data(), 36)));
}

TEST(DiscRecords, DstringsAndDchars) {
  std::uint8_t field[32];
  EncodeDstring(field, 32, u"Label");
  EXPECT_EQ(field[0], 8);
  EXPECT_EQ(field[31], 6);
  EXPECT_EQ(DecodeDstring(field, 32), u"Label");
  EncodeDstring(field, 32, u"日本");
  EXPECT_EQ(field[0], 16);
  EXPECT_EQ(field[31], 5);
  EXPECT_EQ(DecodeDstring(field, 32), u"日本");
  // Too long: whole characters only, and the length byte stays within the field.
  EncodeDstring(field, 32, std::u16string(40, u'x'));
  EXPECT_EQ(field[31], 31);
  EncodeDstring(field, 32, std::u16string(40, u'é' + 0x100));
  EXPECT_EQ(field[31], 31);
  EXPECT_EQ(DecodeDstring(field, 32)->size(), 15u);
  field[31] = 32;
  EXPECT_FALSE(DecodeDstring(field, 32));
  field[0] = 9;
  field[31] = 3;
  EXPECT_FALSE(DecodeDstring(field, 32));
  EncodeDstring(field, 32, u"");
  EXPECT_EQ(field[31], 0);
  EXPECT_EQ(DecodeDstring(field, 32), u"");
}

TEST(DiscRecords, Dates) {
  std::uint8_t d7[7];
  TIsoShortDate s{2024, 2, 29, 23, 59, 58, -4};
  s.Encode(d7);
  EXPECT_EQ(d7[0], 124);
  EXPECT_EQ(std::int8_t(d7[6]), -4);
  EXPECT_EQ(TIsoShortDate::Decode(d7), s);
  TIsoShortDate early{1850, 1, 1, 0, 0, 0, 0};
  early.Encode(d7);
  EXPECT_EQ(d7[0], 0);   // clamped, not wrapped

  std::uint8_t d17[17];
  TIsoLongDate l;
  l.Encode(d17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d17), 16), std::string(16, '0'));
  EXPECT_EQ(d17[16], 0);
  EXPECT_FALSE(TIsoLongDate::Decode(d17)->specified);
  l = TIsoLongDate{2001, 9, 9, 1, 46, 40, 12, 8, true};
  l.Encode(d17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d17), 16), "2001090901464012");
  EXPECT_EQ(TIsoLongDate::Decode(d17), l);
  d17[3] = 'x';
  EXPECT_FALSE(TIsoLongDate::Decode(d17));

  std::uint8_t ts[12];
  TUdfTimestamp t;
  t.typeAndTimezone = 0x1000 | (std::uint16_t(-60) & 0x0FFF);
  t.year = 2030;
  t.Encode(ts);
  EXPECT_EQ(TUdfTimestamp::Decode(ts), t);
  EXPECT_EQ(t.OffsetMinutes(), -60);
  t.typeAndTimezone = 0x1000 | (std::uint16_t(-2047) & 0x0FFF);
  EXPECT_FALSE(t.OffsetMinutes());
}

}  // namespace
