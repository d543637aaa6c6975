// Where the frames a plug-in is fed come from: a built-in test picture or a media file, always
// delivered as 32-bit pixels of one fixed size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zov/PixelFormat.h"

namespace zov::tool {

struct Size {
  uint32_t width;
  uint32_t height;
};

// One picture in memory, rows top to bottom.
struct Image {
  explicit Image(Size size) : size(size), pixels(size_t{size.width} * size.height) {}
  Size size;
  std::vector<ffPixel> pixels;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual Size size() const = 0;
  // The rate a video was made at; none for a picture or a test picture.
  virtual std::optional<double> frameRate() const { return std::nullopt; }
  // The next frame, into an image of this source's size; sources repeat from the start when they end.
  virtual void read(Image& frame) = 0;
};

// Built-in pictures are named "test:NAME"; anything else is a file. Without a size, a file keeps
// its own and a test picture is kDefaultSize.
inline constexpr Size kDefaultSize{640, 480};
inline constexpr const char* kTestPrefix = "test:";
std::unique_ptr<FrameSource> openSource(const std::string& name, std::optional<Size> size);

}  // namespace zov::tool
