// Compressed bodies into frames: what zlib writes is inflated, anything else is refused and nothing is
// written past the frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "zov/recorder/FrameInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFrameBytes = 64 * 48 * 4;
// Spare room that each output vector owns behind the frame, so an overrun of up to 64 bytes
// changes a guard byte instead of damaging the heap.
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

// The fixed seed gives the same bytes on every run. Noise hardly compresses, so its streams are
// about as long as the frame.
Bytes noise(size_t bytes) {
  std::mt19937 random(3);
  Bytes made(bytes);
  for (uint8_t& b : made) b = static_cast<uint8_t>(random());
  return made;
}

// Four interleaved ramps, 50 apart, each rising by one per pixel: byte 5 is 5 / 4 + 1 * 50 = 51.
// The pattern repeats every 1024 bytes, which gives deflate long matches to refer back to.
Bytes ramps(size_t bytes) {
  Bytes made(bytes);
  for (size_t i = 0; i < bytes; ++i) made[i] = static_cast<uint8_t>(i / 4 + i % 4 * 50);
  return made;
}

Bytes compressed(const Bytes& frame, int level) {
  Bytes packed(compressBound(frame.size()));
  // Goes in as the room available and comes back as the stream's length, hence the resize below.
  uLongf size = packed.size();
  EXPECT_EQ(compress2(packed.data(), &size, frame.data(), frame.size(), level), Z_OK);
  packed.resize(size);
  return packed;
}

// A stream that needs a dictionary, as deflate writes one after deflateSetDictionary.
Bytes withPresetDictionary(const Bytes& frame) {
  // Zeroed because deflateInit reads the allocator fields; null ones select zlib's own.
  z_stream deflater{};
  deflateInit(&deflater, 6);
  const Bytef dictionary[] = "zov";
  // Must come between deflateInit and the first deflate: it makes the header carry the dictionary
  // flag and a four-byte id.
  deflateSetDictionary(&deflater, dictionary, sizeof dictionary);
  // The extra 16 bytes leave room for that id, so a single Z_FINISH call can complete the stream.
  Bytes packed(compressBound(frame.size()) + 16);
  deflater.next_in = const_cast<Bytef*>(frame.data());
  deflater.avail_in = static_cast<uInt>(frame.size());
  deflater.next_out = packed.data();
  deflater.avail_out = static_cast<uInt>(packed.size());
  deflate(&deflater, Z_FINISH);
  packed.resize(deflater.total_out);
  deflateEnd(&deflater);
  return packed;
}

TEST(FrameInflate, WhatZlibWritesIsInflatedToTheFrame) {
  struct Case {
    const char* name;
    Bytes frame;
    int level;
    size_t filler;  // bytes after the stream's end, as messages carry three
  };
  const Case cases[] = {
      {"noise, level 1", noise(kFrameBytes), 1, 0}, {"noise, stored", noise(kFrameBytes), 0, 3},
      {"ramps, level 6", ramps(kFrameBytes), 6, 3}, {"ramps, level 9", ramps(kFrameBytes), 9, 0},
      {"100 KB of noise", noise(100'003), 1, 3},
  };
  for (const Case& c : cases) {
    Bytes stream = compressed(c.frame, c.level);
    stream.resize(stream.size() + c.filler, 0x5A);
    Bytes out(c.frame.size() + kGuardBytes, kGuard);
    EXPECT_TRUE(inflateFrame(stream.data(), stream.size(), out.data(), c.frame.size())) << c.name;
    EXPECT_TRUE(std::equal(c.frame.begin(), c.frame.end(), out.begin())) << c.name;
  }
}

// A copy of the stream with the byte at `at` (from the end when negative) changed by xor with `bits`.
Bytes flipped(Bytes stream, long at, uint8_t bits) {
  // -1 picks the last byte, the end of the Adler-32 checksum. The stream must not be empty.
  stream[static_cast<size_t>(at < 0 ? long(stream.size()) + at : at)] ^= bits;
  return stream;
}

// A copy of the stream with its two header bytes replaced.
Bytes withHeader(Bytes stream, uint8_t method, uint8_t flags) {
  // The pair must stay a multiple of 31 when read as a big-endian number, or the header check
  // would refuse it before the method or window is judged.
  stream[0] = method;
  stream[1] = flags;
  return stream;
}

Bytes firstBytes(const Bytes& stream, size_t count) { return Bytes(stream.begin(), stream.begin() + long(count)); }

TEST(FrameInflate, AnythingButTheFrameWithItsChecksumIsRefusedWithinTheFrame) {
  const Bytes frame = ramps(kFrameBytes);
  const Bytes good = compressed(frame, 6);
  // One more pixel under a valid checksum, so only the length can give it away.
  Bytes longer = frame;
  longer.resize(longer.size() + 4, 7);
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"checksum byte flipped", flipped(good, -1, 0x01)},
      {"deflate byte flipped", flipped(good, long(good.size() / 2), 0x10)},
      {"header check bits wrong", flipped(good, 1, 0x01)},
      {"method not deflate", withHeader(good, 0x77, 0x09)},  // 0x7709 is a multiple of 31
      {"window past 32 KiB", withHeader(good, 0x88, 0x1C)},  // so is 0x881C
      {"preset dictionary", withPresetDictionary(frame)},
      {"checksum cut off", firstBytes(good, good.size() - 4)},
      {"checksum cut short", firstBytes(good, good.size() - 1)},
      {"cut in the middle", firstBytes(good, good.size() / 2)},
      {"header alone", firstBytes(good, 2)},
      {"nothing", Bytes{}},
      {"one pixel short", compressed(firstBytes(frame, frame.size() - 4), 6)},
      {"one pixel more", compressed(longer, 6)},
      {"three frames, stored", compressed(noise(kFrameBytes * 3), 0)},
  };
  for (const auto& c : cases) {
    Bytes out(kFrameBytes + kGuardBytes, kGuard);
    // The size passed leaves out the guard. A refused stream may still have written part of the
    // frame, so only the bytes behind it are compared.
    EXPECT_FALSE(inflateFrame(c.stream.data(), c.stream.size(), out.data(), kFrameBytes)) << c.name;
    EXPECT_TRUE(std::all_of(out.begin() + long(kFrameBytes), out.end(), [](uint8_t b) { return b == kGuard; }))
        << c.name << ": written past the frame";
  }
}

}  // namespace
