// Per-channel window key: each of red, green and blue comes from input 1 where the key picture's
// byte in that channel lies inside a window, and from input 0 elsewhere.
#include <algorithm>

#include "zov/Lanes.h"
#include "zov/Plugin.h"

namespace {

enum Parameter : uint32_t { kRed, kGreen, kBlue, kThresholdStart, kThresholdEnd, kInvert, kMaskMode };

const ParameterInfo kParameters[] = {
    {"Red", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Green", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Blue", FF_TYPE_BOOLEAN, 1.0f, 0.0f, 1.0f},
    {"Threshold Start", FF_TYPE_STANDARD, 0.3f, 0.0f, 1.0f},
    {"Threshold End", FF_TYPE_STANDARD, 0.7f, 0.0f, 1.0f},
    {"Invert", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Mask Mode", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
};

const PluginIdentity kIdentity{"ZV07", "zovPrimaryGate", 1, 1, "PrimaryGate", "zov keying effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 2}, {FF_CAP_MAXIMUMINPUTFRAMES, 2},
    {FF_CAP_COPYORINPLACE, 2},
};

struct Gate {
  uint8_t lo;
  uint8_t hi;
  bool red;
  bool green;
  bool blue;
  bool invert;    // inside shows input 0, outside input 1
  bool maskMode;  // input 0 is the key picture
};

// The frames of one call.
struct Frames {
  const uint8_t* in0;
  const uint8_t* in1;
  uint8_t* out;
};

// One pixel in any format (the tails after the vector steps). The alpha byte follows the input that gave
// at least two of the three colour bytes.
template <class Format>
void gatePixel(const Frames& f, const Gate& g, size_t i) {
  const size_t at = i * Format::kBytes;
  const ffPixel a = Format::read(f.in0 + at);
  const ffPixel b = Format::read(f.in1 + at);
  const ffPixel& k = g.maskMode ? a : b;
  const auto fromIn1 = [&](bool keyed, uint8_t v) { return keyed && ((g.lo <= v && v <= g.hi) != g.invert); };
  const bool red = fromIn1(g.red, k.red);
  const bool green = fromIn1(g.green, k.green);
  const bool blue = fromIn1(g.blue, k.blue);
  const ffPixel chosen{blue ? b.blue : a.blue, green ? b.green : a.green, red ? b.red : a.red,
                       red + green + blue >= 2 ? b.alpha : a.alpha};
  Format::write(f.out + at, chosen);
}

// The vector steps: SSE2 alone, byte by byte in each format's own layout.
namespace vectors {
using namespace lanes::sse2;

// Pixels a step takes.
template <class Format>
constexpr size_t kGroup = 0;
template <>
constexpr size_t kGroup<pixel_format::Bgra32> = 4;
template <>
constexpr size_t kGroup<pixel_format::Bgr24> = 16;
template <>
constexpr size_t kGroup<pixel_format::Rgb565> = 8;

// A gate's constants in lanes, made once per frame.
class GateLanes {
 public:
  explicit GateLanes(const Gate& g)
      : g_(g),
        lo_(bytes(g.lo)),
        hi_(bytes(g.hi)),
        flip_(ints(g.invert ? -1 : 0)),
        keyed32_(ints((g.blue ? 0xFF : 0) | (g.green ? 0xFF00 : 0) | (g.red ? 0xFF0000 : 0))) {
    // Which bytes of a 24-bit step are keyed: blue, green, red repeating.
    alignas(16) uint8_t pattern[48];
    for (size_t i = 0; i < 48; ++i) pattern[i] = (i % 3 == 0 ? g.blue : i % 3 == 1 ? g.green : g.red) ? 0xFF : 0;
    for (size_t r = 0; r < 3; ++r) keyed24_[r] = load(pattern + 16 * r);
  }

  // Four pixels, byte by byte; the alpha byte takes the majority of the three colour bytes.
  void step(pixel_format::Bgra32, const Frames& f, size_t i) const {
    const size_t at = i * 4;
    const Ints p0 = load(f.in0 + at);
    const Ints p1 = load(f.in1 + at);
    const Ints colour = bitAnd(fromIn1(g_.maskMode ? p0 : p1), keyed32_);
    // Bytes 0/1 as 16-bit words b + 256 g and r; times 257 and 256 they give b + g + r in bits 8 to 15,
    // whose bit 9 (two or more) is spread over the alpha byte.
    const Ints votes = _mm_madd_epi16(bitAnd(colour, ints(0x00010101)), ints(0x01000101));
    const Ints majority = bitAnd(shiftRightSigned<7>(shiftLeft<22>(votes)), ints(int32_t(lanes::kAlphaByte)));
    store(f.out + at, select(bitOr(colour, majority), p1, p0));
  }

  // Sixteen pixels (48 bytes, three registers), byte by byte.
  void step(pixel_format::Bgr24, const Frames& f, size_t i) const {
    const uint8_t* keyFrame = g_.maskMode ? f.in0 : f.in1;
    for (size_t r = 0; r < 3; ++r) {
      const size_t at = i * 3 + r * 16;
      const Ints chosen = bitAnd(fromIn1(load(keyFrame + at)), keyed24_[r]);
      store(f.out + at, select(chosen, load(f.in1 + at), load(f.in0 + at)));
    }
  }

  // Eight 5-6-5 words: each field tested on its read-back byte, then taken whole.
  void step(pixel_format::Rgb565, const Frames& f, size_t i) const {
    const size_t at = i * 2;
    const Ints below = int16s(static_cast<int16_t>(g_.lo - 1));
    const Ints above = int16s(static_cast<int16_t>(g_.hi + 1));
    const auto field = [&](Ints v, int16_t bits) {
      const Ints inside = bitAnd(greater16(v, below), greater16(above, v));
      return bitAnd(bitXor(inside, flip_), int16s(bits));
    };
    const Ints p0 = load(f.in0 + at);
    const Ints p1 = load(f.in1 + at);
    const Ints k = g_.maskMode ? p0 : p1;
    const Ints blue = shiftLeft16<3>(bitAnd(k, int16s(31)));
    const Ints green = shiftLeft16<2>(bitAnd(shiftRight16<5>(k), int16s(63)));
    const Ints red = shiftLeft16<3>(shiftRight16<11>(k));
    const Ints fields = bitOr(bitOr(field(blue, g_.blue ? 0x001F : 0), field(green, g_.green ? 0x07E0 : 0)),
                              field(red, static_cast<int16_t>(g_.red ? 0xF800 : 0)));
    store(f.out + at, select(fields, p1, p0));
  }

  // Host frames are never grey; the step exists so every format has one.
  void step(pixel_format::Grey8, const Frames&, size_t) const {}

 private:
  // All ones in each byte of k that selects input 1: inside the window, or outside it when inverted.
  Ints fromIn1(Ints k) const {
    const Ints inside = equalBytes(bitOr(subSaturated(lo_, k), subSaturated(k, hi_)), zeros());
    return bitXor(inside, flip_);
  }

  Gate g_;
  Ints lo_, hi_, flip_, keyed32_;
  Ints keyed24_[3];
};

}  // namespace vectors

class ffInstance final : public FrameInstance {
 public:
  using FrameInstance::FrameInstance;

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    const std::optional<TwoInputFrames> two = twoInputFrames(frames);
    if (!two) return FF_FAIL;
    const auto [in0, in1, out] = *two;

    const Gate gate{bound(kThresholdStart),      bound(kThresholdEnd),     paramBoolFromHalf(kRed),
                    paramBoolFromHalf(kGreen),   paramBoolFromHalf(kBlue), paramBoolFromHalf(kInvert),
                    paramBoolFromHalf(kMaskMode)};
    const Frames f{in0, in1, out};
    const vectors::GateLanes gateLanes(gate);
    withFormat([&]<class Format>(Format) {
      lanes::sse2::forEachGroup<vectors::kGroup<Format>, 0>(
          pixelCount(), [&](size_t i) { gateLanes.step(Format{}, f, i); },
          [&](size_t i) { gatePixel<Format>(f, gate, i); });
    });
    return FF_SUCCESS;
  }

 private:
  // 255 x value in single precision, truncated toward zero, as a byte; a value past either end of
  // 0..1 keys as that end instead of wrapping.
  uint8_t bound(uint32_t index) const {
    return static_cast<uint8_t>(std::clamp(truncateToInt(255.0f * hostValue(index)), 0, 255));
  }
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
