// The effect chain and the spectrum on made-up tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/Effects.h"

namespace {

using namespace orv::audio;

// Both channels carry the same sine. The amplitude is its peak, so its RMS is amplitude / sqrt(2),
// the reference of the level checks below; it must stay within 32767 to fit 16 bits.
TWaveBuffer Tone(double hz, double amplitude, std::int64_t samples) {
  TWaveBuffer w(TPcmFormat{}, samples);
  for (std::int64_t i = 0; i < samples; ++i)
    for (int c = 0; c < 2; ++c)
      w.Data()[i * 2 + c] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 44100));
  return w;
}

// The root mean square of one channel from sample "from" to the end. "from" must lie below
// Samples(), or the division is by zero; callers pass 4410 to leave the first tenth of a second
// out.
double Rms(const TWaveBuffer& w, int channel, std::int64_t from) {
  double sum = 0;
  for (std::int64_t i = from; i < w.Samples(); ++i) sum += double(w.At(i, channel)) * w.At(i, channel);
  return std::sqrt(sum / double(w.Samples() - from));
}

TEST(EffectChain, NothingSwitchedOnChangesNoSample) {
  TEffectChain chain;
  TEffectSettings s;
  s.Flanger.Delay = 20;  // settings of effects that are off do not count
  s.DeNoise.Gain = -30;
  chain.SetSettings(s);
  EXPECT_FALSE(s.ChangesAudio());
  const TWaveBuffer in = Tone(440, 10000, 4410);
  const TWaveBuffer out = chain.Process(in);
  ASSERT_EQ(out.Samples(), in.Samples());
  EXPECT_TRUE(std::equal(in.Data(), in.Data() + 2 * in.Samples(), out.Data()));
}

TEST(EffectChain, EqualiserBandsAndDeNoiseActWhereTheyShould) {
  const struct {
    int band;
    double gain, hz, expectedDb, tolerance;
  } cases[] = {
      {5, 12, EqBandCentre(5), 12, 1.0},   // a boost at the band's centre
      {5, -12, EqBandCentre(5), -12, 1.0}, // a cut
      {5, 12, EqBandCentre(1), 0, 1.0},    // far from the band: unchanged
  };
  for (const auto& c : cases) {
    TEffectChain chain;
    TEffectSettings s;
    s.EqLeft[c.band] = c.gain;
    chain.SetSettings(s);
    const TWaveBuffer out = chain.Process(Tone(c.hz, 4000, 44100));
    // A 12 dB boost is a factor of about 3.98, so the 4000 peak rises to about 15900 and does not
    // clip at 32767.
    EXPECT_NEAR(20 * std::log10(Rms(out, 0, 4410) / (4000 / std::sqrt(2.0))), c.expectedDb, c.tolerance) << c.hz;
    EXPECT_NEAR(Rms(out, 1, 4410), 4000 / std::sqrt(2.0), 30);  // the right channel is left alone
  }
  TEffectChain chain;
  TEffectSettings s;
  s.DeNoise.Enabled = true;
  s.DeNoise.Gain = -20;
  chain.SetSettings(s);
  // A fifth of the input level is about 14 dB down, which leaves a margin to the -20 dB that was
  // set.
  EXPECT_LT(Rms(chain.Process(Tone(16000, 4000, 44100)), 0, 4410), 4000 / std::sqrt(2.0) / 5);
}

TEST(EffectChain, DelayAndPitchAndPanning) {
  TEffectSettings s;
  s.Delay.Enabled = true;
  s.Delay.Right = 10;  // 441 samples
  TEffectChain chain;
  chain.SetSettings(s);
  TWaveBuffer click(TPcmFormat{}, 1000);
  click.Data()[0] = click.Data()[1] = 20000;
  const TWaveBuffer out = chain.Process(click);
  // The delayed click comes back at half of its 20000. It went into both channels, so the zero on
  // the left shows that the delay is set for each side alone.
  EXPECT_EQ(out.At(441, 1), 10000);
  EXPECT_EQ(out.At(441, 0), 0);

  TEffectSettings p;
  p.Pitch.Enabled = true;
  p.Pitch.Pitch = -25;  // read a quarter faster: 1/1.25 of the length
  TEffectChain faster;
  faster.SetSettings(p);
  EXPECT_NEAR(static_cast<double>(faster.Process(Tone(440, 1000, 40000)).Samples()), 32000, 3);

  TEffectSettings pan;
  pan.Panning = 1;
  TEffectChain right;
  right.SetSettings(pan);
  const TWaveBuffer panned = right.Process(Tone(440, 1000, 1000));
  EXPECT_EQ(panned.Peaks()[0], 0);
  EXPECT_GT(panned.Peaks()[1], 900);
}

TEST(Spectrum, AFullScaleSineShowsAtItsBinNearZeroDb) {
  const TWaveBuffer tone = Tone(44100.0 / 1024 * 40, 32767, 2048);  // exactly bin 40
  const auto db = Spectrum(tone, 0, 0);
  // 512 bins are half of the 1024-sample window, each 44100 / 1024, about 43 Hz, wide; bin 40 is
  // about 1723 Hz.
  ASSERT_EQ(db.size(), 512u);
  EXPECT_EQ(std::max_element(db.begin(), db.end()) - db.begin(), 40);
  EXPECT_NEAR(db[40], 0.0, 0.5);
  EXPECT_LT(db[200], -60);
}

}  // namespace
