/*
 * Builds the table of effects and holds the pixel work behind them. An effect takes a picture and
 * a list of whole numbers and returns a new picture; it reads the numbers by position without
 * checking, so the caller must pass one value per parameter, in the order the table lists them.
 * Colour effects run through MapPixels, neighbourhood effects read an untouched input while
 * writing a second image, Lens and Wave only compute source places for Displace, and the Fourier
 * filter works on whole channels. These convert to RGB32 first, so alpha is dropped; rotation is
 * handed to Rotate instead. EffectOfPage looks a page value up in the table.
 */
#include "authoring/picture/Effects.h"

#include "authoring/picture/PictureOps.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace orv::picture {

namespace {

// Rounds before clamping, halves away from zero: 111.5 becomes 112, 261.5 becomes 255 and -3
// becomes 0.
int Clamp8(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// RGB32 stores one QRgb per pixel, which is what makes the scanLine casts in the effects valid.
QImage Rgb(const QImage& p) { return p.convertToFormat(QImage::Format_RGB32); }

// Every pixel through a function of its colour.
QImage MapPixels(const QImage& picture, const std::function<QRgb(QRgb)>& f) {
  // The converted image may still share its data with the caller's; the non-const scanLine
  // detaches it, so the caller's picture stays as it was.
  QImage out = Rgb(picture);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) line[x] = f(line[x]);
  }
  return out;
}

QImage Contrast(const QImage& p, const std::vector<int>& v) {
  // Contrast scales the distance from 128, so -100 gives a flat grey and 100 doubles it. With v =
  // {50, 10}, c is 1.5 and b is 25.5: a channel of 100 becomes -42 + 128 + 25.5 = 111.5, stored as
  // 112.
  const double c = (100.0 + v[0]) / 100.0, b = v[1] * 255.0 / 100.0;
  std::array<int, 256> lut{};
  // The result depends on one channel value alone, so 256 entries computed once serve all pixels
  // and all three channels.
  for (int i = 0; i < 256; ++i) lut[std::size_t(i)] = Clamp8((i - 128) * c + 128 + b);
  return MapPixels(p, [&](QRgb q) { return qRgb(lut[std::size_t(qRed(q))], lut[std::size_t(qGreen(q))], lut[std::size_t(qBlue(q))]); });
}

QImage Hsv(const QImage& p, const std::vector<int>& v) {
  return MapPixels(p, [&](QRgb q) {
    const QColor c = QColor(q).toHsv();
    // QColor reports hue -1 for greys, and 0 stands in for it. Adding 360 keeps the remainder from
    // going negative: hue 10 shifted by -30 gives 340.
    const int h = c.hsvHue() < 0 ? 0 : (c.hsvHue() + v[0] + 360) % 360;
    // The parameters are percentages; 2.55 brings them to the 0 to 255 scale of QColor.
    return QColor::fromHsv(h, Clamp8(c.hsvSaturation() + v[1] * 2.55), Clamp8(c.value() + v[2] * 2.55)).rgb();
  });
}

QImage Hsl(const QImage& p, const std::vector<int>& v) {
  return MapPixels(p, [&](QRgb q) {
    const QColor c = QColor(q).toHsl();
    const int h = c.hslHue() < 0 ? 0 : (c.hslHue() + v[0] + 360) % 360;
    // Lightness pushed to 255 is white whatever the hue, whereas a value of 255 in Hsv still
    // leaves the colour its saturation.
    return QColor::fromHsl(h, Clamp8(c.hslSaturation() + v[1] * 2.55), Clamp8(c.lightness() + v[2] * 2.55)).rgb();
  });
}

QImage RgbShift(const QImage& p, const std::vector<int>& v) {
  return MapPixels(p, [&](QRgb q) { return qRgb(Clamp8(qRed(q) + v[0]), Clamp8(qGreen(q) + v[1]), Clamp8(qBlue(q) + v[2])); });
}

// A 3 x 3 kernel over the picture (edges repeat their pixels), divided by the kernel's sum (1 when
// it is 0) and offset.
QImage Convolve(const QImage& picture, const std::array<int, 9>& k, int offset) {
  // The input is kept apart from the output because each pixel needs the original values of
  // neighbours that may already have been written.
  const QImage in = Rgb(picture);
  QImage out(in.size(), QImage::Format_RGB32);
  int sum = 0;
  for (int w : k) sum += w;
  // Dividing by the sum keeps flat areas at their brightness: the blur kernel adds up to 9,
  // sharpen and emboss to 1.
  const double div = sum == 0 ? 1.0 : sum;
  for (int y = 0; y < in.height(); ++y) {
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x) {
      double r = 0, g = 0, b = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const QRgb q = in.pixel(std::clamp(x + dx, 0, in.width() - 1), std::clamp(y + dy, 0, in.height() - 1));
          // Weights are stored row by row: dy = -1, dx = -1 is entry 0, and the pixel itself is
          // entry 4.
          const int w = k[std::size_t((dy + 1) * 3 + dx + 1)];
          r += w * qRed(q), g += w * qGreen(q), b += w * qBlue(q);
        }
      o[x] = qRgb(Clamp8(r / div + offset), Clamp8(g / div + offset), Clamp8(b / div + offset));
    }
  }
  return out;
}

QImage UserFilter(const QImage& p, const std::vector<int>& v) {
  static const std::array<std::array<int, 9>, 4> kernels = {{{0, -1, 0, -1, 5, -1, 0, -1, 0},
                                                             {1, 1, 1, 1, 1, 1, 1, 1, 1},
                                                             {-1, -1, -1, -1, 8, -1, -1, -1, -1},
                                                             {-2, -1, 0, -1, 1, 1, 0, 1, 2}}};
  // The edge kernel adds up to 0 and so gives 0 on flat areas; the offset of 128 shows those as
  // mid grey and leaves room for negative differences.
  return Convolve(p, kernels[std::size_t(std::clamp(v[0], 0, 3))], v[0] == 2 ? 128 : 0);
}

QImage Equalize(const QImage& p, const std::vector<int>& v) {
  const THistogram h = Histogram(p);
  // At least 1, so that an empty picture does not divide by zero.
  const std::int64_t total = std::max<std::int64_t>(1, std::int64_t(p.width()) * p.height());
  std::array<double, 256> map{};
  std::int64_t run = 0;
  for (int i = 0; i < 256; ++i) {
    run += h.Gray[std::size_t(i)];
    // The share of pixels at or below grey i, stretched to 255. If half the pixels are at 60 or
    // darker, map[60] is 127.5.
    map[std::size_t(i)] = 255.0 * double(run) / double(total);
  }
  const double s = v[0] / 100.0;
  return MapPixels(p, [&](QRgb q) {
    const int g = qGray(q);
    // One shift goes to all three channels, which keeps their differences until a channel clamps.
    // Strength 0 leaves the picture alone; 100 moves the grey fully to its mapped value. The grey
    // must come from qGray, as it does in Histogram.
    const double shift = (map[std::size_t(g)] - g) * s;
    return qRgb(Clamp8(qRed(q) + shift), Clamp8(qGreen(q) + shift), Clamp8(qBlue(q) + shift));
  });
}

QImage BumpMap(const QImage& picture, const std::vector<int>& v) {
  const QImage in = Rgb(picture);
  QImage out(in.size(), QImage::Format_RGB32);
  const double a = v[0] * M_PI / 180.0, depth = v[1];
  // Rows are numbered downwards, so at 90 degrees a pixel brightens where the picture gets lighter
  // towards the bottom.
  const double lx = std::cos(a), ly = std::sin(a);
  for (int y = 0; y < in.height(); ++y) {
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x) {
      const auto g = [&](int xx, int yy) { return qGray(in.pixel(std::clamp(xx, 0, in.width() - 1), std::clamp(yy, 0, in.height() - 1))); };
      const double dx = g(x + 1, y) - g(x - 1, y), dy = g(x, y + 1) - g(x, y - 1);
      // Flat areas have no slope and keep a factor of 1. At angle 0 and depth 3, a rise of 100
      // from left to right gives 1 + 300 / 512, about 1.59. Steep falls can make the factor
      // negative, which Clamp8 turns into black.
      const double shade = 1.0 + depth * (dx * lx + dy * ly) / 512.0;
      const QRgb q = in.pixel(x, y);
      o[x] = qRgb(Clamp8(qRed(q) * shade), Clamp8(qGreen(q) * shade), Clamp8(qBlue(q) * shade));
    }
  }
  return out;
}

// Each output pixel takes the input pixel at a displaced place (nearest pixel, inside the picture).
QImage Displace(const QImage& picture, const std::function<QPointF(double, double)>& from) {
  const QImage in = Rgb(picture);
  QImage out(in.size(), QImage::Format_RGB32);
  for (int y = 0; y < in.height(); ++y) {
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x) {
      // The function maps an output place back to its source, so every output pixel gets a value
      // and no holes appear.
      const QPointF s = from(x, y);
      o[x] = in.pixel(std::clamp(int(std::lround(s.x())), 0, in.width() - 1), std::clamp(int(std::lround(s.y())), 0, in.height() - 1));
    }
  }
  return out;
}

QImage Lens(const QImage& p, const std::vector<int>& v) {
  const double cx = p.width() / 2.0, cy = p.height() / 2.0;
  // The radius is a percentage of the shorter half side and at least 1, since it is a divisor
  // below. The power runs from 1 (no change) to 3.
  const double radius = std::max(1.0, std::min(cx, cy) * v[0] / 100.0), power = 1.0 + v[1] / 50.0;
  return Displace(p, [=](double x, double y) {
    const double dx = x - cx, dy = y - cy, d = std::hypot(dx, dy);
    // The centre must be left out: d = 0 would divide zero by zero below.
    if (d >= radius || d == 0) return QPointF(x, y);
    // Inside the lens f is at most 1, so pixels are fetched from nearer the centre and the middle
    // looks larger. With power 2, a pixel at half the radius gets f = 0.25 / 0.5 = 0.5. At the rim
    // f reaches 1, so the lens joins its surroundings without a step.
    const double f = std::pow(d / radius, power) / (d / radius);
    return QPointF(cx + dx * f, cy + dy * f);
  });
}

QImage Wave(const QImage& p, const std::vector<int>& v) {
  const double amp = v[0], len = std::max(2, v[1]);
  // Rows slide sideways by their y and columns up or down by their x. With amplitude 5 and length
  // 40, row 10 is a quarter wave down and reads 5 pixels further right.
  return Displace(p, [=](double x, double y) { return QPointF(x + amp * std::sin(2 * M_PI * y / len), y + amp * std::sin(2 * M_PI * x / len)); });
}

// Morphological filters: 0 dilate (lightest), 1 erode (darkest), 2 open, 3 close, over a square
// of the size.
QImage Morph(const QImage& picture, const std::vector<int>& v) {
  // The size is a reach to each side: 1 means a 3 x 3 square, 5 means 11 x 11.
  const int r = std::max(1, v[1]);
  auto pass = [r](const QImage& in, bool lightest) {
    QImage out(in.size(), QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y) {
      auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < in.width(); ++x) {
        // Start from the value any pixel can replace. Channels are compared separately, so the
        // result can be a colour that no single pixel in the square had.
        int cr = lightest ? 0 : 255, cg = cr, cb = cr;
        for (int yy = std::max(0, y - r); yy <= std::min(in.height() - 1, y + r); ++yy)
          for (int xx = std::max(0, x - r); xx <= std::min(in.width() - 1, x + r); ++xx) {
            const QRgb q = in.pixel(xx, yy);
            if (lightest) cr = std::max(cr, qRed(q)), cg = std::max(cg, qGreen(q)), cb = std::max(cb, qBlue(q));
            else cr = std::min(cr, qRed(q)), cg = std::min(cg, qGreen(q)), cb = std::min(cb, qBlue(q));
          }
        o[x] = qRgb(cr, cg, cb);
      }
    }
    return out;
  };
  const QImage in = Rgb(picture);
  switch (std::clamp(v[0], 0, 3)) {
    case 0:
      return pass(in, true);
    case 1:
      return pass(in, false);
    case 2:
      // Eroding first removes light specks smaller than the square, and dilating then restores the
      // size of what is left. Closing uses the reverse order and removes dark specks.
      return pass(pass(in, false), true);
    default:
      return pass(pass(in, true), false);
  }
}

// In-place radix-2 FFT of n (a power of two) values spaced by stride; inverse without scaling.
void Fft(std::complex<float>* a, int n, int stride, bool inverse) {
  // Puts the values into bit-reversed order, as the in-place passes below need. j counts with its
  // bits mirrored: for n = 8, i = 1, 2, 3 pairs with j = 4, 2, 6. The i < j test swaps each pair
  // once instead of swapping it back.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i * stride], a[j * stride]);
  }
  // Each pass joins neighbouring transforms of len / 2 values into transforms of len values, until
  // one covers all n.
  for (int len = 2; len <= n; len <<= 1) {
    const double ang = 2 * M_PI / len * (inverse ? 1 : -1);
    const std::complex<float> wl(static_cast<float>(std::cos(ang)), static_cast<float>(std::sin(ang)));
    for (int i = 0; i < n; i += len) {
      std::complex<float> w(1);
      for (int k = 0; k < len / 2; ++k) {
        const std::complex<float> u = a[(i + k) * stride], v = a[(i + k + len / 2) * stride] * w;
        a[(i + k) * stride] = u + v;
        a[(i + k + len / 2) * stride] = u - v;
        w *= wl;
      }
    }
  }
}

// The Fourier filter: each channel into the frequency domain (the picture padded to powers of two
// by repeating its edges), frequencies kept below (0, low pass) or above (1, high pass, around mid
// grey) the cut in percent of the highest, and back.
QImage FourierFilter(const QImage& picture, const std::vector<int>& v) {
  const QImage in = Rgb(picture);
  const int w = in.width(), h = in.height();
  // Without this, the edge clamping below would ask for pixel -1.
  if (w == 0 || h == 0) return in;
  int W = 1, H = 1;
  while (W < w) W <<= 1;
  while (H < h) H <<= 1;
  const bool high = v[0] == 1;
  const float cut = std::clamp(v[1], 1, 100) / 100.0f;
  QImage out(in.size(), QImage::Format_RGB32);
  std::vector<std::complex<float>> a(std::size_t(W) * H);
  for (int channel = 0; channel < 3; ++channel) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const QRgb q = in.pixel(std::min(x, w - 1), std::min(y, h - 1));
        a[std::size_t(y) * W + x] = float(channel == 0 ? qRed(q) : channel == 1 ? qGreen(q) : qBlue(q));
      }
    // Rows lie next to each other (stride 1), while the values of a column are W apart.
    for (int y = 0; y < H; ++y) Fft(&a[std::size_t(y) * W], W, 1, false);
    for (int x = 0; x < W; ++x) Fft(&a[std::size_t(x)], H, W, false);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Indexes past the middle stand for negative frequencies, so the distance to the nearer
        // end counts: for W = 8, x = 6 gives 2 / 4 = 0.5.
        const float fx = float(std::min(x, W - x)) / (W / 2.0f), fy = float(std::min(y, H - y)) / (H / 2.0f);
        // Halving the sum makes the highest frequency in both directions exactly 1, the scale of
        // the cut.
        const float r = std::sqrt((fx * fx + fy * fy) / 2.0f);
        // The cut is at least 0.01, so low pass keeps the zero frequency (the channel's mean) and
        // high pass drops it, which is why 128 is added back below.
        const bool keep = high ? (r >= cut) : (r <= cut);
        if (!keep) a[std::size_t(y) * W + x] = 0;
      }
    for (int x = 0; x < W; ++x) Fft(&a[std::size_t(x)], H, W, true);
    for (int y = 0; y < H; ++y) Fft(&a[std::size_t(y) * W], W, 1, true);
    // Neither direction of Fft scales, so a round trip multiplies the values by W * H.
    const float scale = 1.0f / (float(W) * H);
    for (int y = 0; y < h; ++y) {
      auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const int val = Clamp8(a[std::size_t(y) * W + x].real() * scale + (high ? 128 : 0));
        // The output has no defined pixels during the first channel; only the later ones may read
        // back what is there.
        const QRgb q = channel == 0 ? qRgb(val, 0, 0) : o[x];
        o[x] = channel == 0 ? q : channel == 1 ? qRgb(qRed(q), val, 0) : qRgb(qRed(q), qGreen(q), val);
      }
    }
  }
  return out;
}

}  // namespace

const std::vector<TEffect>& Effects() {
  // Built on the first call and kept until the program ends, so references and pointers into it
  // stay valid. The order of parameters in a row is the order of v[0], v[1], ... in its function:
  // change both together.
  static const std::vector<TEffect> effects = {
      {QStringLiteral("Contrast"), 2, {{QStringLiteral("Contrast"), -100, 100, 0}, {QStringLiteral("Brightness"), -100, 100, 0}}, Contrast},
      {QStringLiteral("HSV"), 4, {{QStringLiteral("Hue"), -180, 180, 0}, {QStringLiteral("Saturation"), -100, 100, 0}, {QStringLiteral("Value"), -100, 100, 0}}, Hsv},
      {QStringLiteral("HSL"), 8, {{QStringLiteral("Hue"), -180, 180, 0}, {QStringLiteral("Saturation"), -100, 100, 0}, {QStringLiteral("Lightness"), -100, 100, 0}}, Hsl},
      {QStringLiteral("RGB"), 16, {{QStringLiteral("Red"), -255, 255, 0}, {QStringLiteral("Green"), -255, 255, 0}, {QStringLiteral("Blue"), -255, 255, 0}}, RgbShift},
      {QStringLiteral("User filter"), 32, {{QStringLiteral("Filter (sharpen, blur, edges, emboss)"), 0, 3, 0}}, UserFilter},
      {QStringLiteral("Equalize"), 64, {{QStringLiteral("Strength"), 0, 100, 100}}, Equalize},
      {QStringLiteral("Bump map"), 128, {{QStringLiteral("Light angle"), 0, 359, 45}, {QStringLiteral("Depth"), 1, 10, 3}}, BumpMap},
      {QStringLiteral("Lens"), 256, {{QStringLiteral("Radius (%)"), 10, 100, 60}, {QStringLiteral("Magnification"), 0, 100, 50}}, Lens},
      {QStringLiteral("Wave"), 512, {{QStringLiteral("Amplitude"), 0, 50, 5}, {QStringLiteral("Wave length"), 2, 200, 40}}, Wave},
      {QStringLiteral("Morph"), 1024, {{QStringLiteral("Filter (dilate, erode, open, close)"), 0, 3, 0}, {QStringLiteral("Size"), 1, 5, 1}}, Morph},
      {QStringLiteral("Rotation"), 2048, {{QStringLiteral("Angle"), -359, 359, 0}, {QStringLiteral("Antialiasing"), 0, 1, 1}},
       [](const QImage& p, const std::vector<int>& v) { return Rotate(p, v[0], v[1] != 0); }},
      {QStringLiteral("FFT"), 4096, {{QStringLiteral("Filter (low pass, high pass)"), 0, 1, 0}, {QStringLiteral("Cut (%)"), 1, 100, 50}},
       FourierFilter},
  };
  return effects;
}

const TEffect* EffectOfPage(int page) {
  // The page must match exactly; a combination such as 6 finds nothing.
  for (const TEffect& e : Effects())
    if (e.Page == page) return &e;
  return nullptr;
}

}  // namespace orv::picture
