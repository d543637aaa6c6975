// Brightness window key: every output pixel is copied whole from input 0 or input 1, by whether
// the key picture's mean of blue, green and red lies inside a window.
#include <algorithm>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kThresholdStart, kThresholdEnd, kInvert, kMaskMode };

const ParameterInfo kParameters[] = {
    {"Threshold Start", FF_TYPE_STANDARD, 0.3f, 0.0f, 1.0f},
    {"Threshold End", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV16", "zovCutLevel", 1, 1, "CutLevel", "zov keying effects", kAlphaIsMatte};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

// The window in terms of the key's sum of blue, green and red: with m = sum / 3 rounded down,
// lo <= m <= hi holds exactly when first <= sum <= last, so no pixel needs a division.
struct Window {
  int first;
  int last;
};

Window windowFor(uint32_t lo, uint32_t hi) {
  if (lo > 255 || lo > hi) return {1, 0};  // no brightness is inside
  return {static_cast<int>(3 * lo), static_cast<int>(3 * std::min(hi, 255u) + 2)};
}

// The frames of one call in their roles: the switches only decide which input plays which.
struct Roles {
  const uint8_t* key;
  const uint8_t* inside;   // shown where the key is inside the window
  const uint8_t* outside;  // shown elsewhere
  uint8_t* out;
};

// One pixel in any format (the tails after the vector steps); the whole chosen pixel goes to the output.
template <class Format>
void keyPixel(const Roles& f, const Window& w, size_t i) {
  const size_t at = i * Format::kBytes;
  const ffPixel k = Format::read(f.key + at);
  const int sum = k.blue + k.green + k.red;
  const bool inside = sum >= w.first && sum <= w.last;
  Format::write(f.out + at, Format::read((inside ? f.inside : f.outside) + at));
}

// The vector steps: SSE2 alone, since each format's step keeps its sums in a layout of its own.
namespace vectors {
using namespace lanes::sse2;

// Where inside is set the inside frame's bytes, elsewhere the outside frame's.
inline void store(const Roles& f, size_t at, Ints inside) {
  lanes::sse2::store(f.out + at, select(inside, load(f.inside + at), load(f.outside + at)));
}

// Pixels a step takes, and how many more its loads read past them.
template <class Format>
constexpr size_t kGroup = 0;
template <class Format>
constexpr size_t kSlack = 0;

// Four pixels per step, each sum in its own 32-bit lane.
template <>
constexpr size_t kGroup<pixel_format::Bgra32> = 4;
inline void keyStep(pixel_format::Bgra32, const Roles& f, const Window& w, size_t i) {
  const size_t at = i * 4;
  const Ints k = load(f.key + at);
  // Blue and red as 16-bit words summed in one multiply-add, then green.
  const Ints sum = add(_mm_madd_epi16(bitAnd(k, ints(0x00FF00FF)), int16s(1)), byteAt<8>(k));
  store(f, at, bitAnd(greater(sum, ints(w.first - 1)), greater(ints(w.last + 1), sum)));
}

// Eight 5-6-5 words per step, each expanded to its read-back colour in its own 16-bit lane.
template <>
constexpr size_t kGroup<pixel_format::Rgb565> = 8;
inline void keyStep(pixel_format::Rgb565, const Roles& f, const Window& w, size_t i) {
  const size_t at = i * 2;
  const Ints k = load(f.key + at);
  const Ints blue = shiftLeft16<3>(bitAnd(k, int16s(31)));
  const Ints green = shiftLeft16<2>(bitAnd(shiftRight16<5>(k), int16s(63)));
  const Ints red = shiftLeft16<3>(shiftRight16<11>(k));
  const Ints sum = add16(add16(blue, green), red);
  store(f, at,
        bitAnd(greater16(sum, int16s(static_cast<int16_t>(w.first - 1))),
               greater16(int16s(static_cast<int16_t>(w.last + 1)), sum)));
}

// Sixteen pixels (48 bytes, three registers) per step. The sum of the three bytes starting at every byte
// position comes from 16-bit words loaded at offsets 0 and 2: their low and high bytes are the bytes at
// even and odd positions. The test is kept where a pixel starts and then spread over that pixel's three
// bytes. The loads at offset 2 reach two bytes past a step: one more pixel must follow it.
template <>
constexpr size_t kGroup<pixel_format::Bgr24> = 16;
template <>
constexpr size_t kSlack<pixel_format::Bgr24> = 1;
inline void keyStep(pixel_format::Bgr24, const Roles& f, const Window& w, size_t i) {
  const Ints lowByte = int16s(0xFF);
  const Ints below = int16s(static_cast<int16_t>(w.first - 1));
  const Ints above = int16s(static_cast<int16_t>(w.last + 1));
  // Bytes where a pixel starts, in each register of a step.
  const Ints starts[3] = {
      _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
      _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
      _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
  };
  const auto inside = [&](Ints sum) { return bitAnd(greater16(sum, below), greater16(above, sum)); };
  Ints previous = zeros();
  for (size_t r = 0; r < 3; ++r) {
    const size_t at = i * 3 + r * 16;
    const Ints here = load(f.key + at);
    const Ints ahead = load(f.key + at + 2);
    // Word j: bytes 2j + 1 and 2j + 2, then the sums starting at bytes 2j and 2j + 1.
    const Ints middle = add16(shiftRight16<8>(here), bitAnd(ahead, lowByte));
    const Ints even = add16(middle, bitAnd(here, lowByte));
    const Ints odd = add16(middle, shiftRight16<8>(ahead));
    const Ints tested = bitOr(shiftRight16<8>(inside(even)), shiftLeft16<8>(inside(odd)));
    const Ints atStarts = bitAnd(tested, starts[r]);
    // A pixel starting at byte 15 of the previous register covers bytes 0 and 1 of this one.
    const Ints spread =
        bitOr(bitOr(atStarts, _mm_slli_si128(atStarts, 1)),
              bitOr(_mm_slli_si128(atStarts, 2), bitOr(_mm_srli_si128(previous, 15), _mm_srli_si128(previous, 14))));
    previous = atStarts;
    store(f, at, spread);
  }
}

// Host frames are never grey; the step exists so every format has one.
inline void keyStep(pixel_format::Grey8, const Roles&, const Window&, size_t) {}

}  // namespace vectors

class ffInstance final : public FrameInstance {
 public:
  using FrameInstance::FrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const auto [in0, in1, out] = *two;

    const bool invert = paramBoolFromHalf(kInvert);
    const Roles roles{paramBoolFromHalf(kMaskMode) ? in0 : in1, invert ? in0 : in1, invert ? in1 : in0, out};
    const Window window = windowFor(bound(kThresholdStart), bound(kThresholdEnd));
    withFormat([&]<class Format>(Format) {
      lanes::sse2::forEachGroup<vectors::kGroup<Format>, vectors::kSlack<Format>>(
          pixelCount(), [&](size_t i) { vectors::keyStep(Format{}, roles, window, i); },
          [&](size_t i) { keyPixel<Format>(roles, window, i); });
    });
    return FF_SUCCESS;
  }

 private:
  // 256 x value is exact, truncated toward zero; a value past either end of 0..1 keys as that end.
  uint32_t bound(uint32_t index) const {
    return static_cast<uint32_t>(std::clamp(truncateToInt(256.0f * hostValue(index)), 0, 256));
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
