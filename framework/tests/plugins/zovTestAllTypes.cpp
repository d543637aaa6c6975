// A test plug-in with a row of every parameter type and a trivial effect: it inverts the colours.
#include <new>

#include "zov/Plugin.h"

namespace {

// Defines a plug-in whose table rows are addressed by position in the display tests, so a new row
// belongs at the end. The plug-in class hands the table and the capability answers to its base,
// which is told to create ffInstance objects. Both processing calls end in one invert loop, which
// reads and writes pixels through a frame buffer object made for the instance's video format.
const ParameterInfo kParameters[] = {
    {"Switch", FF_TYPE_BOOLEAN, 0.0f, 0.0f, 1.0f},
    {"Trigger", FF_TYPE_EVENT, 0.0f, 0.0f, 1.0f},
    {"Red", FF_TYPE_RED, 0.5f, 0.0f, 255.0f},
    {"Green", FF_TYPE_GREEN, 1.0f, 0.0f, 255.0f},
    {"Blue", FF_TYPE_BLUE, 0.0f, 0.0f, 255.0f},
    {"X", FF_TYPE_XPOS, 0.5f, 0.0f, 1.0f},
    {"Y", FF_TYPE_YPOS, 0.5f, 0.0f, 1.0f},
    {"Angle", FF_TYPE_STANDARD, 0.5f, 0.0f, 360.0f},
    {"Steps", FF_TYPE_STANDARD, 0.25f, 0.0f, 10.0f},
    {"Label", FF_TYPE_TEXT, 0.0f, 0.0f, 1.0f},
    {"Odd Type", 7, 1.0f, 0.0f, 1.0f},
    {"Fifteen Chars A", FF_TYPE_STANDARD, 0.0f, -5.0f, 5.0f},
};

const CapabilityAnswer kCapabilities[] = {
    {FF_CAP_16BITVIDEO, 1},       {FF_CAP_24BITVIDEO, 1},         {FF_CAP_32BITVIDEO, 1},
    {FF_CAP_PROCESSFRAMECOPY, 1}, {FF_CAP_MINIMUMINPUTFRAMES, 1}, {FF_CAP_MAXIMUMINPUTFRAMES, 1},
    {FF_CAP_COPYORINPLACE, 3},
};

// Instances of this width fail to allocate, so tests can watch an allocation failure.
constexpr uint32_t kFailingWidth = 0xBAD;

class ffInstance final : public FreeFrameInstance {
 public:
  ffInstance(const FreeFramePlugin& plugin, const VideoInfoStruct& video)
      : FreeFrameInstance(plugin, video), frame_(createFrameBuffer(video)) {
    // By now the base and frame_ are fully built, so throwing from here still destroys both and
    // leaks nothing.
    if (video.frameWidth == kFailingWidth) throw std::bad_alloc();
  }

  uint32_t processFrame(void* frame) override {
    // Input and output may be the same memory because each pixel is read completely before it is
    // written back.
    invert(frame, frame);
    return FF_SUCCESS;
  }

  uint32_t processFrameCopy(const ProcessFrameCopyStruct& frames) override {
    // The count is tested first, since with no inputs there is no entry 0 to read.
    if (frames.numInputFrames < 1) return FF_FAIL;
    invert(frames.ppInputFrames[0], frames.pOutputFrame);
    return FF_SUCCESS;
  }

 private:
  void invert(const void* in, void* out) const {
    for (uint32_t y = 0; y < frame_->height(); ++y)
      for (uint32_t x = 0; x < frame_->width(); ++x) {
        ffPixel p;
        frame_->getPixel(in, x, y, p);
        // 255 - p.blue is computed as int, and braces refuse to narrow it without the cast. Alpha
        // passes through unchanged.
        p = {static_cast<uint8_t>(255 - p.blue), static_cast<uint8_t>(255 - p.green), static_cast<uint8_t>(255 - p.red),
             p.alpha};
        frame_->setPixel(out, x, y, p);
      }
  }

  std::unique_ptr<ffFrameBuffer> frame_;
};

class ffPlugin final : public FreeFramePluginOf<ffInstance> {
 public:
  ffPlugin()
      : FreeFramePluginOf(kParameters, {"ZV90", "zovTestAllTypes", 1, 2, "every parameter type", "zov tests"},
                          kCapabilities) {}
};

}  // namespace

ZOV_PLUGIN(ffPlugin);
