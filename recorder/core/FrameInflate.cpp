#include "zov/recorder/FrameInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

namespace {

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// One per thread, made at its first compressed body: its tables are a few kilobytes and it keeps no
// state between calls.
libdeflate_decompressor* threadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor{libdeflate_alloc_decompressor()};
  return decompressor.get();
}

}  // namespace

bool inflateFrame(const uint8_t* stream, size_t streamBytes, uint8_t* frame, size_t frameBytes) {
  libdeflate_decompressor* decompressor = threadDecompressor();
  if (!decompressor) return false;
  // Without an output count libdeflate insists on exactly frameBytes; with an input count it allows
  // the bytes after the stream's end. It checks the header and the Adler-32 of what it wrote.
  size_t streamUsed = 0;
  return libdeflate_zlib_decompress_ex(decompressor, stream, streamBytes, frame, frameBytes, &streamUsed, nullptr) ==
         LIBDEFLATE_SUCCESS;
}

size_t largestCompressedFrame(size_t frameBytes) { return compressBound(frameBytes); }
