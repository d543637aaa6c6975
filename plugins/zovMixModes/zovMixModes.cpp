// Frame blending: each distinct picture is queued, and the output cross-fades between the two oldest
// at one step per host frame, so a change spreads over the time a picture lasts. In Advanced mode the
// queued pictures are byte-wise blends of the two latest distinct pictures, by one of nine modes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "PictureLength.h"
#include "zov/Plugin.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

enum Parameter : uint32_t { kAdvanced, kBlendMode };

const ParameterInfo kParameters[] = {
    {"Advanced", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Blend Mode", FF_TYPE_STANDARD, 0.0f, 0.0f, 8.0f},
};

const PluginIdentity kIdentity{"ZV19", "zovMixModes", 1, 0, "MixModes", "zov colour effects"};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 0},       {FF_CAP_24BITVIDEO, 0},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 1},
};

constexpr size_t kMaxQueued = 25;

// ---- The queue of distinct pictures ---------------------------------------------------------------

// Copies of N bytes, oldest first. A block that leaves is kept for the next push, so a source that
// changes every frame does not allocate and fault in a whole frame each time.
class FrameQueue {
 public:
  explicit FrameQueue(size_t frameBytes) : bytes_(frameBytes) { blocks_.reserve(kMaxQueued); }

  size_t size() const { return blocks_.size(); }
  const uint8_t* at(size_t index) const { return blocks_[index].get(); }
  const uint8_t* back() const { return blocks_.back().get(); }

  // False, queueing nothing, when there is no memory for the copy.
  bool push(const uint8_t* frame) {
    std::unique_ptr<uint8_t[]> block = std::move(spare_);
    if (!block) block.reset(new (std::nothrow) uint8_t[bytes_]);
    if (!block) return false;
    std::memcpy(block.get(), frame, bytes_);
    blocks_.push_back(std::move(block));
    return true;
  }

  void remove(size_t index) {
    if (index >= blocks_.size()) return;
    spare_ = std::move(blocks_[index]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
  }

 private:
  size_t bytes_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::unique_ptr<uint8_t[]> spare_;
};

// ---- Blend modes ----------------------------------------------------------------------------------

constexpr int kModes = 9;

// The mode table, byte by byte; the low 8 bits are stored.
int blend(int mode, int a, int b) {
  switch (mode) {
    case 0: return (a + b) / 2;
    case 1: return a * b / 255;
    case 2: return 255 - (255 - a) * (255 - b) / 255;
    case 3: return std::min(a, b);
    case 4: return std::max(a, b);
    case 5: return a > b ? a - b : b - a;
    case 6: return 255 - std::abs(255 - a - b);
    case 7: return a + b - a * b / 127;
    default: return a < 128 ? a * b / 127 : 255 - (255 - a) * (255 - b) / 127;
  }
}

#ifdef __SSE2__
namespace lanes {

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i words(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// x / 255 for 16-bit lanes up to 255 x 255, exact.
__m128i divide255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, words(1)), _mm_srli_epi16(x, 8)), 8);
}

// x / 127 for 16-bit lanes up to 255 x 255: the multiplier's quotient is exact or one too large.
__m128i divide127(__m128i x) {
  const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(x, words(33027)), 6);
  const __m128i tooLarge = _mm_cmpgt_epi16(_mm_subs_epu16(_mm_mullo_epi16(q, words(127)), x), _mm_setzero_si128());
  return _mm_add_epi16(q, tooLarge);
}

__m128i absolute(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The mode table on eight bytes widened to 16-bit lanes; the low 8 bits of each result count.
template <int kMode>
__m128i blend(__m128i a, __m128i b) {
  const __m128i full = words(255);
  if constexpr (kMode == 0) return _mm_srli_epi16(_mm_add_epi16(a, b), 1);
  if constexpr (kMode == 1) return divide255(_mm_mullo_epi16(a, b));
  if constexpr (kMode == 2)
    return _mm_sub_epi16(full, divide255(_mm_mullo_epi16(_mm_sub_epi16(full, a), _mm_sub_epi16(full, b))));
  if constexpr (kMode == 3) return _mm_min_epi16(a, b);
  if constexpr (kMode == 4) return _mm_max_epi16(a, b);
  if constexpr (kMode == 5) return absolute(_mm_sub_epi16(a, b));
  if constexpr (kMode == 6) return _mm_sub_epi16(full, absolute(_mm_sub_epi16(_mm_sub_epi16(full, a), b)));
  if constexpr (kMode == 7) return _mm_sub_epi16(_mm_add_epi16(a, b), divide127(_mm_mullo_epi16(a, b)));
  if constexpr (kMode == 8) {
    const __m128i dark = divide127(_mm_mullo_epi16(a, b));
    const __m128i light =
        _mm_sub_epi16(full, divide127(_mm_mullo_epi16(_mm_sub_epi16(full, a), _mm_sub_epi16(full, b))));
    const __m128i below = _mm_cmplt_epi16(a, words(128));
    return _mm_or_si128(_mm_and_si128(below, dark), _mm_andnot_si128(below, light));
  }
  return a;
}

template <int kMode>
size_t blendFrames(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lowByte = words(0xFF);
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i va = load(a + i);
    const __m128i vb = load(b + i);
    const __m128i low = _mm_and_si128(blend<kMode>(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)), lowByte);
    const __m128i high = _mm_and_si128(blend<kMode>(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)), lowByte);
    store(out + i, _mm_packus_epi16(low, high));
  }
  return i;
}

}  // namespace lanes
#endif

template <int kMode>
void blendFrames(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
  size_t i = 0;
#ifdef __SSE2__
  i = lanes::blendFrames<kMode>(a, b, out, bytes);
#endif
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(blend(kMode, a[i], b[i]));
}

template <int... kMode>
constexpr auto blendTable(std::integer_sequence<int, kMode...>) {
  return std::array<void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t), sizeof...(kMode)>{
      &blendFrames<kMode>...};
}
constexpr auto kBlends = blendTable(std::make_integer_sequence<int, kModes>{});

// ---- Cross-fade -----------------------------------------------------------------------------------

// p + truncate((q - p) x phase) for every byte. The truncated products for the 511 differences are a
// table; where one 24-bit multiplier gives the same 256 magnitudes (nearly always) the lanes use it.
class CrossFade {
 public:
  explicit CrossFade(double phase) {
    for (int d = -255; d <= 255; ++d) steps_[d + 255] = static_cast<int16_t>(static_cast<double>(d) * phase);
    uint64_t m = 0;
    for (uint64_t a = 1; a <= 255; ++a) m = std::max(m, ((uint64_t(step(int(a))) << kShift) + a - 1) / a);
    multiplier_ = static_cast<uint32_t>(m);
    lanes_ = m < (uint64_t{1} << kShift);
    for (uint64_t a = 1; a <= 255 && lanes_; ++a) lanes_ = int((a * m) >> kShift) == step(int(a));
  }

  void apply(const uint8_t* p, const uint8_t* q, uint8_t* out, size_t bytes) const {
    size_t i = 0;
#ifdef __SSE2__
    if (lanes_) i = applyLanes(p, q, out, bytes);
#endif
    for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(p[i] + step(q[i] - p[i]));
  }

 private:
  static constexpr int kShift = 24;
  int step(int difference) const { return steps_[difference + 255]; }

#ifdef __SSE2__
  // |d| x m >> 24 as (|d| x high(m) + (|d| x low(m) >> 16)) >> 8, all in 16-bit lanes.
  size_t applyLanes(const uint8_t* p, const uint8_t* q, uint8_t* out, size_t bytes) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<int16_t>(multiplier_ >> 16));
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(multiplier_ & 0xFFFF));
    const auto fade = [&](__m128i from, __m128i to) {
      const __m128i d = _mm_sub_epi16(to, from);
      const __m128i sign = _mm_srai_epi16(d, 15);
      const __m128i magnitude = lanes::absolute(d);
      const __m128i scaled =
          _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(magnitude, high), _mm_mulhi_epu16(magnitude, low)), 8);
      return _mm_add_epi16(from, _mm_sub_epi16(_mm_xor_si128(scaled, sign), sign));
    };
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
      const __m128i vp = lanes::load(p + i);
      const __m128i vq = lanes::load(q + i);
      lanes::store(out + i, _mm_packus_epi16(fade(_mm_unpacklo_epi8(vp, zero), _mm_unpacklo_epi8(vq, zero)),
                                             fade(_mm_unpackhi_epi8(vp, zero), _mm_unpackhi_epi8(vq, zero))));
    }
    return i;
  }
#endif

  int16_t steps_[511];
  uint32_t multiplier_;
  bool lanes_;
};

// ---- Instance -------------------------------------------------------------------------------------

// The two working frames are buffers A and B: the two latest distinct pictures in Advanced mode.
class ffInstance final : public InPlaceInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : InPlaceInstance(plugin, video, 2), bytes_(frameBytes()), queue_(bytes_) {}

  uint32_t processFrame(void* frame) override {
    if (!frame) return FF_FAIL;
    auto* pixels = static_cast<uint8_t*>(frame);
    if (paramBool(kAdvanced))
      advanced(pixels, paramInt(kBlendMode));
    else
      normal(pixels);
    if (length_.step()) queue_.remove(0);
    output(pixels);
    return FF_SUCCESS;
  }

 private:
  static constexpr int kNotPrimed = -1;

  bool same(const uint8_t* a, const uint8_t* b) const { return std::memcmp(a, b, bytes_) == 0; }
  // A picture that cannot be queued for lack of memory is left out.
  void queueIfRoom(const uint8_t* frame) {
    if (queue_.size() < kMaxQueued) queue_.push(frame);
  }

  void normal(uint8_t* frame) {
    next_ = kNotPrimed;
    if (queue_.size() == 0) queue_.push(frame);
    if (queue_.size() == 0) return;  // nothing queued to compare with
    if (same(frame, queue_.back())) {
      length_.repeat();
      return;
    }
    length_.change();
    queueIfRoom(frame);
  }

  void advanced(uint8_t* frame, int mode) {
    if (next_ == kNotPrimed) {
      std::memcpy(workingFrame(0), frame, bytes_);
      next_ = 1;
    }
    if (same(frame, workingFrame(size_t(1 - next_)))) {
      length_.repeat();
      return;
    }
    std::memcpy(workingFrame(size_t(next_)), frame, bytes_);
    next_ = 1 - next_;
    // Any other mode number leaves the incoming picture as it is.
    if (mode >= 0 && mode < kModes) kBlends[size_t(mode)](workingFrame(0), workingFrame(1), frame, bytes_);
    length_.change();
    queueIfRoom(frame);
  }

  void output(uint8_t* frame) {
    if (queue_.size() == 1) {
      std::memcpy(frame, queue_.at(0), bytes_);
      length_.stand();
    } else if (queue_.size() >= 2) {
      CrossFade(length_.phase()).apply(queue_.at(0), queue_.at(1), frame, bytes_);
    }
  }

  size_t bytes_;
  FrameQueue queue_;
  int next_ = kNotPrimed;  // which of buffers A and B takes the next distinct picture
  PictureLength length_;
};

// The frame is handled as plain bytes, so every depth is served.
class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin() : FreeFramePluginOf(kParameters, kIdentity, kCapabilities, kServesAllDepths) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
