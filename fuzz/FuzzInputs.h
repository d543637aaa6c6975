// How each harness reads its input, shared by the harnesses and the seed writer so both agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zov::fuzz {

using Bytes = std::vector<uint8_t>;

// Small frames explore quickly; bodies of this many bytes still cover every format change.
constexpr uint64_t kMaxSourceFrameBytes = uint64_t{1} << 22;

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  size_t left() const { return size_; }
  uint8_t byte() { return size_ ? (--size_, *data_++) : 0; }
  uint16_t word16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t word32() { return word16() | uint32_t{word16()} << 16; }
  // Up to count bytes in place; advances past them.
  const uint8_t* take(size_t count, size_t& taken) {
    taken = count < size_ ? count : size_;
    const uint8_t* at = data_;
    data_ += taken;
    size_ -= taken;
    return at;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

inline void putWord16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void putWord32(Bytes& out, uint32_t value) {
  putWord16(out, static_cast<uint16_t>(value));
  putWord16(out, static_cast<uint16_t>(value >> 16));
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// UDP: datagrams, each led by its 16-bit length.
inline void putDatagram(Bytes& out, const Bytes& datagram) {
  putWord16(out, static_cast<uint16_t>(datagram.size()));
  append(out, datagram);
}

// TCP: pieces of the connection's bytes, each led by its 16-bit length; kTcpDisconnect instead of a
// length is the sender closing, and the next piece comes from a new sender.
constexpr uint16_t kTcpDisconnect = 0xFFFF;
inline void putPieces(Bytes& out, const Bytes& stream, size_t piece) {
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t size = stream.size() - at < piece ? stream.size() - at : piece;
    putWord16(out, static_cast<uint16_t>(size));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
}
inline void putDisconnect(Bytes& out) { putWord16(out, kTcpDisconnect); }

// Shared memory: the output format's width, height (1 byte each) and depth code, then steps.
enum class BlockStep : uint8_t {
  setWord,   // header word index (1 byte, of the ten 32-bit words), value (4 bytes)
  setByte,   // block offset (2 bytes, modulo the block size), value (1 byte)
  send,      // a frame from the sender: length (2 bytes), that many bytes
  poll,      // newFrameAvailable()
  getFrame,  // getFrame() and releaseFrame()
  reopen,    // setPort to another channel and back
  count
};
// The block every shared-memory input starts from: this format, slots and frame room.
constexpr uint32_t kBlockWidth = 16, kBlockHeight = 8, kBlockDepth = 2, kBlockSlots = 3;
constexpr uint32_t kBlockFrameBytes = 4096;

// Converter: source width, height (2 bytes each), depth code (1), output the same, then the source
// frame's bytes (repeated to fill it). Formats past this many pixels are not converted.
constexpr uint64_t kMaxConvertPixels = uint64_t{1} << 18;

// Plug-in calls (plugmain and frei0r): the module (1 byte, modulo the modules found), then steps, each
// a PluginStep byte (modulo count) and its arguments. Instances are picked by a byte modulo those alive.
enum class PluginStep : uint8_t {
  instantiate,    // width (2 bytes), height (1), depth code (1), orientation (1)
  deinstantiate,  // instance (1)
  setParameter,   // instance (1), index (1), value kind (1; a ParameterValue), raw float bits (4) for kind raw
  getParameter,   // instance (1), index (1), and the display text
  processFrame,   // instance (1), pattern (1): the frame's bytes, and bit 7 places the frame 4 bytes on
  processCopy,    // instance (1), inputs (1: count in bits 0-1, null inputs in bits 2-5), pattern (1)
  query,          // code (1, any FreeFrame code that needs no instance), number (1)
  initialise,     // initialise, or deInitialise (1 byte: odd) when no instance is alive
  sound,          // stereo frames (1 byte) of 16-bit samples (4 bytes each) for the scripted sound input
  clock,          // the scripted clock moves on by milliseconds (2 bytes)
  count
};
enum class ParameterValue : uint8_t { raw, nan, infinity, minusInfinity, zero, one, byteFraction, count };

// A parameter value of the kind the next byte names, as odd hosts pass them.
inline float parameterValue(Reader& input) {
  switch (static_cast<ParameterValue>(input.byte() % static_cast<uint8_t>(ParameterValue::count))) {
    case ParameterValue::raw: {
      const uint32_t bits = input.word32();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case ParameterValue::nan: return std::numeric_limits<float>::quiet_NaN();
    case ParameterValue::infinity: return std::numeric_limits<float>::infinity();
    case ParameterValue::minusInfinity: return -std::numeric_limits<float>::infinity();
    case ParameterValue::zero: return 0.0f;
    case ParameterValue::one: return 1.0f;
    default: return input.byte() / 255.0f;
  }
}
// Frames stay this small so a run makes many calls; widths still cover every vector step and tail.
constexpr uint32_t kMaxPluginWidth = 1024, kMaxPluginHeight = 48, kMaxPluginInstances = 4;

}  // namespace zov::fuzz
