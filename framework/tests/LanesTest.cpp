// The one SIMD choice and the shared lanes: every lane operation gives the scalar helper's bytes, in both
// instruction sets, over every format, tail length and with the output frame as an input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zov/Cpu.h"
#include "zov/FreeFrame.h"
#include "zov/Hue.h"
#include "zov/Lanes.h"
#include "zov/PixelFormat.h"

namespace {
#define ZOV_LANE_KERNELS "LanesTestKernels.inc"
#include "zov/LaneKernels.h"

// Calls chooseSimd directly, so the rows depend neither on the environment nor on this machine.
// The match is exact: "SSE2" in capitals changes nothing, and "avx2" cannot raise a processor that
// lacks it.
TEST(Simd, OnlySse2NarrowsTheChoice) {
  struct Case {
    bool hasAvx2;
    const char* setting;
    Simd expected;
  };
  const Case cases[] = {
      {true, nullptr, Simd::avx2}, {true, "sse2", Simd::sse2},  {true, "avx2", Simd::avx2},
      {true, "SSE2", Simd::avx2},  {true, "", Simd::avx2},      {false, nullptr, Simd::sse2},
      {false, "avx2", Simd::sse2}, {false, "sse2", Simd::sse2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseSimd(c.hasAvx2, c.setting), c.expected) << c.hasAvx2 << " " << (c.setting ? c.setting : "(unset)");
}

// Works the choice out again from its two inputs and compares it with the cached one, which holds
// as long as nothing in the process changes ZOV_SIMD after the first simdLevel() call.
TEST(Simd, TheProcessWideChoiceFollowsTheEnvironment) {
  const char* setting = std::getenv("ZOV_SIMD");
  EXPECT_EQ(simdLevel(), chooseSimd(processorHasAvx2(), setting));
}

// The kernels of one instruction set.
struct LaneSet {
  std::string name;
  bool avx2;
  // Depth code, pixel count, output, input; the output may be the input itself.
  void (*unchanged)(uint32_t, size_t, uint8_t*, const uint8_t*);
  // The lightness comes from the first input and the alpha from the second.
  void (*greyOfFirst)(uint32_t, size_t, uint8_t*, const uint8_t*, const uint8_t*);
  // Takes four bytes a pixel, blue first, and gives a hue and a grey flag; where the flag is 1 the
  // hue means nothing.
  void (*hues)(const uint8_t*, size_t, float*, uint32_t*);
  void (*quotients)(const uint8_t*, const uint8_t*, size_t, int16_t, int, uint8_t*);
  uint64_t (*countAtLeast)(const uint8_t*, size_t, uint8_t);
  // The size counts the 16-bit inputs; half as many sums come out.
  void (*pairProducts)(const int16_t*, const int16_t*, size_t, int32_t*);
  void (*copyPastCache)(uint8_t*, const uint8_t*, size_t);
  void (*channelPixels)(const int32_t*, const int32_t*, const int32_t*, size_t, uint32_t*);
  void (*widened)(const uint16_t*, const uint8_t*, size_t, uint32_t*, uint16_t*);
  // The size counts pixels, so four times as many numbers are read.
  void (*numberPixels)(const int32_t*, size_t, uint32_t*);
  void (*unsignedLess)(const uint32_t*, const uint32_t*, size_t, uint8_t*);
  void (*bytesAndWords)(const uint32_t*, size_t, uint8_t*, uint32_t*);
  // The positions count pixels of the frame, not bytes; each adds to four floats in turn.
  void (*addPixelBytes)(const uint8_t*, const uint32_t*, size_t, float*);
  void (*by255)(const uint16_t*, size_t, uint16_t*);
  void (*byteMeansAndTops)(const uint8_t*, const uint8_t*, size_t, uint8_t*, uint8_t*);
  // 32-bit lanes in one register of the set.
  int lanes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LaneSet's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const LaneSet& set, std::ostream* out) { *out << set.name; }

// Filled by position, in the order of the fields. No two kernels share a signature, so one in the
// wrong place does not compile; an sse2 kernel in the AVX2 table would.
const LaneSet kSse2{"SSE2",
                    false,
                    sse2::unchanged,
                    sse2::greyOfFirst,
                    sse2::hues,
                    sse2::quotients,
                    sse2::countAtLeast,
                    sse2::pairProducts,
                    lanes::sse2::copyPastCache,
                    sse2::channelPixels,
                    sse2::widened,
                    sse2::numberPixels,
                    sse2::unsignedLess,
                    sse2::bytesAndWords,
                    sse2::addPixelBytes,
                    sse2::by255,
                    sse2::byteMeansAndTops,
                    lanes::sse2::kLanes};
// Only addresses are taken here, so the table can be built on a processor without AVX2.
const LaneSet kAvx2{"AVX2",
                    true,
                    avx2::unchanged,
                    avx2::greyOfFirst,
                    avx2::hues,
                    avx2::quotients,
                    avx2::countAtLeast,
                    avx2::pairProducts,
                    lanes::avx2::copyPastCache,
                    avx2::channelPixels,
                    avx2::widened,
                    avx2::numberPixels,
                    avx2::unsignedLess,
                    avx2::bytesAndWords,
                    avx2::addPixelBytes,
                    avx2::by255,
                    avx2::byteMeansAndTops,
                    lanes::avx2::kLanes};

class Lanes : public ::testing::TestWithParam<LaneSet> {
 protected:
  // A skip in SetUp keeps the test's body from running; an AVX2 kernel on a processor without it
  // would end the whole process on an illegal instruction.
  void SetUp() override {
    if (GetParam().avx2 && !processorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: its kernels are untested";
  }
};

// The standard fixes the sequence of mt19937 for a seed, so a failing input comes back on the next
// run.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

const uint32_t kDepths[] = {FF_DEPTH_16, FF_DEPTH_24, FF_DEPTH_32, FF_DEPTH_8};

// withFormat turns the run-time code into a Format type for the lambda; the result stays 0 if the
// lambda is not called.
size_t bytesPerPixel(uint32_t depth) {
  size_t bytes = 0;
  pixel_format::withFormat(depth, [&]<class Format>(Format) { bytes = Format::kBytes; });
  return bytes;
}

// Every pixel count from none to past three groups, so every tail length meets every format.
TEST_P(Lanes, PixelsOfEveryFormatGoThroughUnchanged) {
  for (uint32_t depth : kDepths) {
    const size_t bytes = bytesPerPixel(depth);
    for (size_t count = 0; count <= 40; ++count) {
      const std::vector<uint8_t> in = randomBytes(count * bytes, uint32_t(count));
      // Catches a tail stored too wide: one 24-bit pixel written as a 32-bit word would put its
      // fourth byte into the guard.
      std::vector<uint8_t> out(count * bytes + 8, 0xA5);  // the guard bytes past the frame must survive
      GetParam().unchanged(depth, count, out.data(), in.data());
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(count * bytes)), in)
          << "depth " << depth << ", " << count << " pixels";
      EXPECT_EQ(std::vector<uint8_t>(out.end() - 8, out.end()), std::vector<uint8_t>(8, 0xA5));
      // With one buffer for both, a kernel that stores a group before it has loaded all it needs
      // from there reads its own output.
      std::vector<uint8_t> shared = in;
      GetParam().unchanged(depth, count, shared.data(), shared.data());
      EXPECT_EQ(shared, in) << "in place, depth " << depth << ", " << count << " pixels";
    }
  }
}

// Lightness in lanes against the scalar helper, with two inputs, the output frame being either of them.
TEST_P(Lanes, LightnessMatchesTheScalarHelper) {
  for (uint32_t depth : kDepths) {
    const size_t bytes = bytesPerPixel(depth);
    // 1 and 7 are shorter than eight lanes, 33 leaves one pixel over after groups of 4, 8 or 16,
    // and 1000 divides evenly by 8.
    for (size_t count : {size_t{1}, size_t{7}, size_t{33}, size_t{1000}}) {
      // Different seeds, so lightness or alpha taken from the wrong input shows.
      const std::vector<uint8_t> a = randomBytes(count * bytes, 1);
      const std::vector<uint8_t> b = randomBytes(count * bytes, 2);
      std::vector<uint8_t> expected(count * bytes);
      pixel_format::withFormat(depth, [&]<class Format>(Format) {
        for (size_t i = 0; i < count; ++i) {
          const ffPixel p = Format::read(a.data() + i * bytes);
          const uint8_t l = lightness(p);
          Format::write(expected.data() + i * bytes, {l, l, l, Format::read(b.data() + i * bytes).alpha});
        }
      });
      std::vector<uint8_t> out(count * bytes);
      GetParam().greyOfFirst(depth, count, out.data(), a.data(), b.data());
      EXPECT_EQ(out, expected) << "depth " << depth << ", " << count << " pixels";
      // Each call overwrites its input, so each gets a fresh copy, while expected comes from the
      // untouched a and b.
      std::vector<uint8_t> overA = a, overB = b;
      GetParam().greyOfFirst(depth, count, overA.data(), overA.data(), b.data());
      GetParam().greyOfFirst(depth, count, overB.data(), a.data(), overB.data());
      EXPECT_EQ(overA, expected) << "output = input 0, depth " << depth;
      EXPECT_EQ(overB, expected) << "output = input 1, depth " << depth;
    }
  }
}

// Hue in lanes equals the scalar helper exactly (a hue is a float compared with ==, -0 equal to +0).
TEST_P(Lanes, HueEqualsTheScalarHelperExactly) {
  // The fixed levels bring differences of 1 and the ends of the range; 30 random ones make 40. All
  // triples of them are tried, so ties for the largest or smallest channel and fully equal
  // channels are among them.
  std::vector<uint8_t> levels = {0, 1, 2, 3, 127, 128, 129, 253, 254, 255};
  std::mt19937 random(7);
  while (levels.size() < 40) levels.push_back(static_cast<uint8_t>(random()));
  std::vector<uint8_t> pixels;
  // The fourth byte is random, so a kernel that lets alpha into the hue gives itself away.
  for (uint8_t b : levels)
    for (uint8_t g : levels)
      for (uint8_t r : levels) pixels.insert(pixels.end(), {b, g, r, static_cast<uint8_t>(random())});
  const size_t count = pixels.size() / 4;  // 64000, a multiple of every lane count
  std::vector<float> hues(count);
  std::vector<uint32_t> grey(count);
  GetParam().hues(pixels.data(), count, hues.data(), grey.data());
  for (size_t i = 0; i < count; ++i) {
    const HueOf expected = hueOf(pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]);
    // The flag must be exactly 1: a comparison mask of all ones left in the lane would count as
    // not grey and fail.
    ASSERT_EQ(grey[i] == 1, expected.grey) << "pixel " << i;
    if (expected.grey) continue;
    // Compared with ==, not within a tolerance, so the lanes have to round as the scalar code
    // does; a NaN would fail too.
    ASSERT_EQ(hues[i], expected.hue) << "blue, green, red " << int{pixels[4 * i]} << ", " << int{pixels[4 * i + 1]}
                                     << ", " << int{pixels[4 * i + 2]};
  }
}

// Every pair of bytes x, y: floor((x m + y) / d) exact, saturated at 255.
TEST_P(Lanes, ByteDivisionIsExact) {
  std::vector<uint8_t> x(65536), y(65536), out(65536);
  // The high byte of i is x and the low byte y: i = 4660 gives x = 18 and y = 52.
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<uint8_t>(i >> 8);
    y[i] = static_cast<uint8_t>(i);
  }
  // The largest dividend is 255 x 256 + 255 = 65535, so d = 65536 gives 0 throughout and d = 65535
  // gives 1 for that dividend alone, while d = 1 saturates often.
  for (int16_t m : {int16_t{1}, int16_t{17}, int16_t{255}, int16_t{256}})
    for (int d : {1, 2, 3, 7, 100, 128, 255, 256, 257, 1000, 4097, 65535, 65536}) {
      GetParam().quotients(x.data(), y.data(), x.size(), m, d, out.data());
      for (size_t i = 0; i < x.size(); ++i) {
        // No term is negative, so int division is the floor: x = 10, m = 17, y = 5, d = 3 gives
        // 175 / 3 = 58. With x = 200, y = 0 and d = 7 the quotient 485 is held to 255.
        const int expected = std::min(255, (x[i] * m + y[i]) / d);
        ASSERT_EQ(out[i], expected) << "(" << int{x[i]} << " x " << m << " + " << int{y[i]} << ") / " << d;
      }
    }
}

// 32-bit lanes narrowed to bytes keep their order across registers and halves, and spread back to words.
TEST_P(Lanes, BytesNarrowAndSpreadInOrder) {
  std::vector<uint32_t> values(1024);
  std::mt19937 random(5);
  // Kept below 256, so this test says nothing of how larger values narrow.
  for (uint32_t& v : values) v = random() % 256;
  std::vector<uint8_t> narrowed(values.size());
  std::vector<uint32_t> spread(values.size());
  GetParam().bytesAndWords(values.data(), values.size(), narrowed.data(), spread.data());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(narrowed[i], values[i]) << "byte " << i;
    // The factor repeats the byte in all four places: 0x7F becomes 0x7F7F7F7F.
    ASSERT_EQ(spread[i], values[i] * 0x01010101u) << "word " << i;
  }
}

// Pixels picked out of a frame in any order, their bytes added to floats loaded from memory.
TEST_P(Lanes, PixelBytesBecomeFloatsInByteOrder) {
  const std::vector<uint8_t> frame = randomBytes(4 * 100, 9);
  std::mt19937 random(11);
  std::vector<uint32_t> at(64);
  for (uint32_t& position : at) position = random() % 100;
  // Starting from 0.5 shows whether the kernel adds or merely overwrites. A byte plus 0.5 is exact
  // in a float, so == is fair.
  std::vector<float> sums(4 * at.size(), 0.5f);
  GetParam().addPixelBytes(frame.data(), at.data(), at.size(), sums.data());
  // i / 4 picks the position and i % 4 the byte: sums[6] belongs to byte 2 of the pixel at at[1].
  for (size_t i = 0; i < 4 * at.size(); ++i)
    ASSERT_EQ(sums[i], frame[4 * at[i / 4] + i % 4] + 0.5f) << "pixel " << i / 4 << ", byte " << i % 4;
}

// Every product of two bytes, and each number up to the largest, divided by 255 exactly.
TEST_P(Lanes, DivisionBy255IsExact) {
  std::vector<uint16_t> numbers(65536);
  // 255 x 255 = 65025 is the largest product; the entries after it repeat it, which keeps the
  // length a multiple of the lane count. The steps matter most: 254 gives 0 and 255 gives 1, 65024
  // gives 254 and 65025 gives 255.
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<uint16_t>(std::min<size_t>(i, 255 * 255));
  std::vector<uint16_t> quotients(numbers.size());
  GetParam().by255(numbers.data(), numbers.size(), quotients.data());
  for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(quotients[i], numbers[i] / 255) << numbers[i];
}

// Every pair of bytes: the mean rounds up, and the top bit marks 128 and above.
TEST_P(Lanes, ByteMeansRoundUpAndTopBitsMarkTheUpperHalf) {
  std::vector<uint8_t> a(65536), b(65536), means(65536), tops(65536);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i >> 8);
    b[i] = static_cast<uint8_t>(i);
  }
  GetParam().byteMeansAndTops(a.data(), b.data(), a.size(), means.data(), tops.data());
  for (size_t i = 0; i < a.size(); ++i) {
    // The sum is an int, so it cannot wrap: 0 and 1 give 1, 255 and 255 give 255.
    ASSERT_EQ(means[i], (a[i] + b[i] + 1) / 2) << int{a[i]} << " " << int{b[i]};
    // Only a decides this, and the kernel must answer 1 or 0, not a mask.
    ASSERT_EQ(tops[i], a[i] >= 128) << int{a[i]};
  }
}

TEST_P(Lanes, ByteCountsAddUpPastTheirByteCounters) {
  const std::vector<uint8_t> values = randomBytes(64 * 1024 + 256, 3);  // many flushes of the byte counts
  // Limit 0 counts all 65792 bytes, the hardest case for byte counters, which wrap after 255.
  // Limits 128 and 255 would come out wrong from a signed comparison.
  for (uint8_t limit : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{255}}) {
    uint64_t expected = 0;
    for (uint8_t v : values) expected += v >= limit;
    EXPECT_EQ(GetParam().countAtLeast(values.data(), values.size(), limit), expected) << "limit " << int{limit};
  }
}

// Signed products, the extremes among them: two of -32768 x -32768 wrap to the lowest 32-bit value.
TEST_P(Lanes, PairwiseMultiplyAddSumsEachLanesTwoSignedProducts) {
  std::vector<int16_t> a(256), b(256);
  std::mt19937 random(11);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<int16_t>(random());
    b[i] = static_cast<int16_t>(random());
  }
  // Both inputs start with these, so the first pairs are sums of squares: 2^30 + 2^30 = 2^31,
  // which wraps to -2^31; then 2147418113 and 2147352578, which just fit; then 1 + 1 = 2.
  const int16_t extremes[] = {-32768, -32768, -32768, 32767, 32767, 32767, -1, 1};
  std::copy(std::begin(extremes), std::end(extremes), a.begin());
  std::copy(std::begin(extremes), std::end(extremes), b.begin());
  std::vector<int32_t> out(a.size() / 2);
  GetParam().pairProducts(a.data(), b.data(), a.size(), out.data());
  for (size_t i = 0; i < out.size(); ++i) {
    // Summed in 64 bits because the first pair would overflow an int; the cast to uint32_t then
    // keeps the low 32 bits, as the lanes do.
    const int64_t sum = int64_t{a[2 * i]} * b[2 * i] + int64_t{a[2 * i + 1]} * b[2 * i + 1];
    ASSERT_EQ(out[i], static_cast<int32_t>(static_cast<uint32_t>(sum))) << "pair " << i;
  }
}

// Every destination alignment meets lengths below, at and past the streamed rounds; the bytes around stay.
TEST_P(Lanes, CopyPastCacheCopiesExactlyTheBytes) {
  constexpr size_t kGuard = 64;
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{31}, size_t{63}, size_t{64}, size_t{127}, size_t{128}, size_t{129},
                       size_t{200}, size_t{4096 + 37}, size_t{(1 << 20) + 13}}) {
    const std::vector<uint8_t> from = randomBytes(bytes + kGuard, uint32_t(bytes));
    // 64 offsets in a row meet each address modulo 64 wherever the vector starts. The source moves
    // by offset % 7 instead, so from offset 7 on the two are shifted by different amounts.
    for (size_t offset = 0; offset < kGuard; ++offset) {
      std::vector<uint8_t> to(bytes + 2 * kGuard, 0xA5);
      GetParam().copyPastCache(to.data() + offset, from.data() + offset % 7, bytes);
      ASSERT_TRUE(
          std::equal(to.begin() + long(offset), to.begin() + long(offset + bytes), from.begin() + long(offset % 7)))
          << bytes << " bytes at offset " << offset;
      ASSERT_TRUE(std::all_of(to.begin(), to.begin() + long(offset), [](uint8_t b) { return b == 0xA5; }));
      // Between 65 and 128 guard bytes follow the copy, depending on the offset. Before it there
      // are offset bytes, so at offset 0 the check above passes on an empty range.
      ASSERT_TRUE(std::all_of(to.begin() + long(offset + bytes), to.end(), [](uint8_t b) { return b == 0xA5; }));
    }
  }
}

// Whole-lane moves, 32-bit products (wrapping), words at any byte offset, and bytes in and out of lanes, each
// against its meaning lane by lane.
TEST_P(Lanes, LaneMovesProductsGathersAndBytesMeanWhatTheySay) {
  const size_t n = size_t(GetParam().lanes);
  std::mt19937 random(11);
  std::vector<uint32_t> in(n);
  for (uint32_t& v : in) v = random() | 1;  // no lane zero, so a zero that comes in shows
  // n rows of n lanes: row count - 1 holds the input shifted up by count, and the last row its top
  // lane repeated. With four lanes a, b, c, d, row 0 is 0, a, b, c and row 3 is d, d, d, d.
  std::vector<uint32_t> moved(n * n);
  (GetParam().avx2 ? avx2::movedLanes : sse2::movedLanes)(in.data(), moved.data());
  for (size_t count = 1; count < n; ++count)
    for (size_t lane = 0; lane < n; ++lane)
      EXPECT_EQ(moved[(count - 1) * n + lane], lane < count ? 0u : in[lane - count])
          << "shifted up by " << count << ", lane " << lane;
  for (size_t lane = 0; lane < n; ++lane)
    EXPECT_EQ(moved[(n - 1) * n + lane], in[n - 1]) << "last spread, lane " << lane;

  const size_t count = 64 * n;
  const std::vector<uint8_t> base = randomBytes(4096, 12);
  std::vector<uint32_t> a(count), b(count), products(count), words(count);
  std::vector<int32_t> offsets(count);
  for (size_t i = 0; i < count; ++i) {
    // Mixes factors below 65536 with full-width ones. A factor of 0xFFFFFFFF gives the negated
    // other factor modulo 2^32: 3 gives 0xFFFFFFFD.
    a[i] = i % 3 ? uint32_t(random()) : uint32_t(random() % 65536);
    b[i] = i % 5 ? uint32_t(random()) : 0xFFFFFFFFu;
    // The remainder is at most 4092, so the last word read is bytes 4092 to 4095.
    offsets[i] = int32_t(random() % (base.size() - 3));  // every alignment, up to the last whole word
  }
  (GetParam().avx2 ? avx2::productsAndWords : sse2::productsAndWords)(a.data(), b.data(), base.data(), offsets.data(),
                                                                      count, products.data(), words.data());
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(products[i], a[i] * b[i]) << a[i] << " x " << b[i];
    ASSERT_EQ(words[i], lanes::loadWord(base.data() + offsets[i])) << "offset " << offsets[i];
  }

  const std::vector<uint8_t> bytes = randomBytes(count, 13);
  std::vector<uint8_t> back(count + 8, 0xA5);  // the guard bytes past them must survive
  std::vector<uint32_t> laneValues(count);
  std::vector<float> floatsIn(count), floatsOut(count);
  // Finite numbers only, as a NaN would make the vectors unequal even when copied correctly.
  for (float& f : floatsIn) f = float(random()) / 7.0f;
  (GetParam().avx2 ? avx2::bytesThroughLanes : sse2::bytesThroughLanes)(
      bytes.data(), count, back.data(), laneValues.data(), floatsIn.data(), floatsOut.data());
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(laneValues[i], bytes[i]) << "byte " << i;
  EXPECT_EQ(floatsOut, floatsIn);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(count)), bytes);
  EXPECT_EQ(std::vector<uint8_t>(back.end() - 8, back.end()), std::vector<uint8_t>(8, 0xA5));
}

// Each channel held to 0..255 in its own byte, whatever the others hold, alpha 0.
TEST_P(Lanes, PixelsOfChannelsHoldEachToAByte) {
  // Values that plain truncation to a byte gets wrong: -1 would become 255 instead of 0, 256 would
  // become 0 and 765 would become 253 instead of 255.
  const int32_t levels[] = {-70000, -256, -1, 0, 1, 127, 128, 254, 255, 256, 765, 70000};
  std::vector<int32_t> blue, green, red;
  for (int32_t b : levels)
    for (int32_t g : levels)
      for (int32_t r : levels) blue.push_back(b), green.push_back(g), red.push_back(r);
  std::vector<uint32_t> out(blue.size());  // 1728 pixels, a multiple of every lane count
  GetParam().channelPixels(blue.data(), green.data(), red.data(), out.size(), out.data());
  // Blue -1, green 127 and red 256 make 0x00FF7F00: no channel borrows from or carries into its
  // neighbour.
  const auto byte = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], byte(blue[i]) | byte(green[i]) << 8 | byte(red[i]) << 16)
        << blue[i] << ", " << green[i] << ", " << red[i];
}

TEST_P(Lanes, WideningLoadsKeepTheOrder) {
  constexpr size_t kCount = 64;
  std::vector<uint16_t> numbers(kCount);
  // Runs down from 65535 to 1212 without a repeat, so a swapped pair shows. The first 33 numbers
  // have their top bit set and would turn out wrong if widened with their sign.
  for (size_t i = 0; i < kCount; ++i) numbers[i] = static_cast<uint16_t>(65535 - 1021 * i);
  const std::vector<uint8_t> bytes = randomBytes(kCount, 9);
  std::vector<uint32_t> numbersOut(kCount);
  std::vector<uint16_t> bytesOut(kCount);
  GetParam().widened(numbers.data(), bytes.data(), kCount, numbersOut.data(), bytesOut.data());
  EXPECT_EQ(numbersOut, std::vector<uint32_t>(numbers.begin(), numbers.end()));
  EXPECT_EQ(bytesOut, std::vector<uint16_t>(bytes.begin(), bytes.end()));
}

// Every byte of every pixel from its own number, held to 0..255, the pixels in order.
TEST_P(Lanes, PixelsOfChannelNumbersKeepThePixelsInOrder) {
  // 40000 does not fit a signed 16-bit lane: cut to 16 bits it reads -25536 and would end as 0
  // instead of 255, so narrowing has to saturate at each step.
  const int32_t levels[] = {-40000, -1, 0, 1, 127, 200, 255, 256, 40000};
  std::vector<int32_t> numbers;
  // i / 9 moves the cycle on by one level after nine numbers, so it does not simply repeat; adding
  // i to each fifth number varies the values further, up to 40255 at most.
  for (int i = 0; i < 64 * 4; ++i)
    numbers.push_back(levels[(i * 7 + i / 9) % std::size(levels)] + (i % 5 == 0 ? i : 0));
  std::vector<uint32_t> out(64);
  GetParam().numberPixels(numbers.data(), out.size(), out.data());
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t expected = 0;
    // The first number is the lowest byte. Pixel 0 has -40000, 256, 200 and 1, which makes
    // 0x01C8FF00.
    for (size_t c = 0; c < 4; ++c) expected |= static_cast<uint32_t>(std::clamp(numbers[4 * i + c], 0, 255)) << (8 * c);
    ASSERT_EQ(out[i], expected) << "pixel " << i;
  }
}

// Every pair of words around zero, the sign bit and the top: the unsigned order, each lane's answer in
// its own bit of signs().
TEST_P(Lanes, UnsignedComparisonAndSignsKeepTheLanesOrder) {
  // SSE2 and AVX2 compare 32-bit lanes as signed only. Taken that way 0x7FFFFFFF < 0x80000000
  // would be false, so the pairs across the sign bit show whether the kernel corrects for it.
  const uint32_t edges[] = {0, 1, 2, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::vector<uint32_t> a, b;
  for (uint32_t x : edges)
    for (uint32_t y : edges) a.push_back(x), b.push_back(y);
  // Fills the 81 edge pairs up to 200, a multiple of 8, so no tail is left. About a third of the
  // added pairs are equal, which must answer 0.
  std::mt19937 random(17);
  while (a.size() % 8 != 0 || a.size() < 200) a.push_back(random()), b.push_back(random() % 3 ? random() : a.back());
  std::vector<uint8_t> out(a.size());
  GetParam().unsignedLess(a.data(), b.data(), a.size(), out.data());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(out[i], a[i] < b[i] ? 1 : 0) << a[i] << " < " << b[i] << ", word " << i;
}

// The lambda ends each test's name in SSE2 or AVX2; GoogleTest wants these suffixes unique and
// made of letters, digits and underscores, which limits LaneSet::name.
INSTANTIATE_TEST_SUITE_P(BothSets, Lanes, ::testing::Values(kSse2, kAvx2),
                         [](const ::testing::TestParamInfo<LaneSet>& info) { return info.param.name; });

}  // namespace
