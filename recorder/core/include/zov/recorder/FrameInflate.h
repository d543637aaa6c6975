// A compressed message body inflated into its frame.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the zlib stream (RFC 1950) in `stream` into `frame`: true only when it holds exactly
// frameBytes and its checksum matches them. Bytes after the stream's end are not read, as zlib's one-shot
// uncompress leaves them; a stream that needs a preset dictionary is refused as it refuses it. Nothing is
// written past frameBytes.
bool inflateFrame(const uint8_t* stream, size_t streamBytes, uint8_t* frame, size_t frameBytes);

// The largest zlib stream a sender's compressor writes for a frame of frameBytes, however it compresses.
size_t largestCompressedFrame(size_t frameBytes);
