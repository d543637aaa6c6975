// A frame in the depth a plug-in instance was made for, filled from and read back into 32-bit
// pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "zov/media/FrameSource.h"

namespace zov::tool {

class HostFrame {
 public:
  HostFrame(Size size, uint32_t depthCode);

  void* data() { return bytes_.data(); }
  const void* data() const { return bytes_.data(); }

  void load(const Image& picture);
  void store(Image& picture) const;

 private:
  Size size_;
  uint32_t depthCode_;
  std::vector<uint8_t> bytes_;
};

}  // namespace zov::tool
