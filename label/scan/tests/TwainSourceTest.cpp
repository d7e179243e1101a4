// Pictures from SANE's test backend, in every frame format it offers, against what scanimage
// makes of the same source and settings.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace {

// A PNM file (P4, P5 or P6; 8 or 16 bits) as 8-bit RGB, 16-bit samples by their high byte.
QImage ReadPnm(const std::string& bytes) {
  std::size_t pos = 0;
  // Returns the next header word, skipping white space and comments that run from # to the end of
  // the line. It stops on the white space after the word without consuming it, so pos is exactly
  // one byte before the samples once the header is read.
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = bytes[pos];
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  const int w = std::atoi(token().c_str());
  const int h = std::atoi(token().c_str());
  // A P4 header has no maximum value; asking for one would swallow sample bytes.
  const int maxval = magic == "P4" ? 1 : std::atoi(token().c_str());
  ++pos;  // the single white space before the samples
  QImage img(w, h, QImage::Format_RGB888);
  const auto* d = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
  const int bytesPerSample = maxval > 255 ? 2 : 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      if (magic == "P4") {
        // Bitmap rows are padded to whole bytes: 12 pixels take (12 + 7) / 8 = 2 bytes.
        const int rowBytes = (w + 7) / 8;
        r = g = b = (d[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
      } else {
        const int channels = magic == "P6" ? 3 : 1;
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * channels * bytesPerSample;
        auto sample = [&](int c) { return d[i + c * bytesPerSample]; };  // big-endian: high byte first
        r = sample(0);
        g = channels == 3 ? sample(1) : r;
        b = channels == 3 ? sample(2) : r;
      }
      img.setPixelColor(x, y, QColor(r, g, b));
    }
  return img;
}

// One scanner set-up: name labels the test and its failures, settings are lines appended to the
// backend's test.conf.
struct Case {
  const char* name;
  const char* settings;
};

class TestScanner : public ::testing::TestWithParam<Case> {};

}  // namespace

// Runs scanimage and the probe under the same SANE_CONFIG_DIR, which both child processes inherit,
// and demands identical pixels.
TEST_P(TestScanner, PictureMatchesScanimage) {
  ORV_REQUIRE_TOOL("scanimage");
  const Case c = GetParam();
  const std::string conf = orv::test::MakeTempDir("sane");
  { std::ofstream(conf + "/dll.conf") << "test\n"; }
  {
    std::ofstream t(conf + "/test.conf");
    // An area of 12 by 9 mm at 254 dpi gives 120 by 90 pixels, small enough to compare one by one.
    t << "number_of_devices 1\nresolution 254.0\ntest-picture \"Color pattern\"\n"
      << "tl_x 0.0\ntl_y 0.0\nbr_x 12.0\nbr_y 9.0\n" << c.settings;
  }
  ::setenv("SANE_CONFIG_DIR", conf.c_str(), 1);
  const std::string pnm = conf + "/scan.pnm";
  const auto r = orv::test::RunCommand({"sh", "-c", "scanimage -d test:0 --resolution 254 --format=pnm > '" + pnm + "'"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const QImage expected = ReadPnm(orv::test::ReadFileBytes(pnm));
  ASSERT_FALSE(expected.isNull());

  // Our acquisition, in a process of its own (SANE reads its configuration once per process).
  const auto probe = orv::test::RunCommand({std::string(ORV_BINARY_DIR) + "/bin/label_scan_probe", "test:0"});
  ::unsetenv("SANE_CONFIG_DIR");
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  // The probe ends the name with a newline, which would otherwise become part of the path.
  const QString file = QString::fromStdString(probe.out).trimmed();
  EXPECT_TRUE(file.endsWith(QStringLiteral(".bmp")));
  const QImage got = QImage(file).convertToFormat(QImage::Format_RGB888);
  // Removed before the size is asserted, so that a mismatch leaves no bitmap behind.
  QFile::remove(file);
  ASSERT_EQ(got.size(), expected.size()) << c.name;
  // Counted first and checked once, so a wrong picture gives one failure and not up to 10800.
  int differing = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      if (got.pixelColor(x, y) != expected.pixelColor(x, y)) ++differing;
  EXPECT_EQ(differing, 0) << c.name;
}

// The three-pass case makes Acquire merge separate colour planes, and the hand scanner reports no
// height in advance, so its lines are counted from the bytes received.
INSTANTIATE_TEST_SUITE_P(Formats, TestScanner,
                         ::testing::Values(Case{"gray8", "mode Gray\ndepth 8\n"}, Case{"gray16", "mode Gray\ndepth 16\n"},
                                           Case{"lineart", "mode Gray\ndepth 1\n"},
                                           Case{"color8", "mode Color\ndepth 8\n"},
                                           Case{"color16", "mode Color\ndepth 16\n"},
                                           Case{"threepass", "mode Color\ndepth 8\nthree-pass true\n"},
                                           Case{"handscanner", "mode Gray\ndepth 8\nhand-scanner true\n"}),
                         [](const auto& info) { return std::string(info.param.name); });
