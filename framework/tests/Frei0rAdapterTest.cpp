// The frei0r face of plug-in modules, loaded with dlopen as frei0r hosts load them: what the
// module says about itself, what each parameter value reaches the plug-in as, and what the host
// gets back when the plug-in refuses an instance or fails a frame.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "zov/test/Frei0rModule.h"

namespace {

using zov::test::Frei0rModule;

const Frei0rModule& allTypes() { return Frei0rModule::load(ZOV_MODULE_zovTestAllTypes_frei0r); }
const Frei0rModule& echo() { return Frei0rModule::load(ZOV_MODULE_zovTestEcho_frei0r); }
const Frei0rModule& echoMixer() { return Frei0rModule::load(ZOV_MODULE_zovTestEchoMixer_frei0r); }
const Frei0rModule& echoDevices() { return Frei0rModule::load(ZOV_MODULE_zovTestEchoDevices_frei0r); }
const Frei0rModule& broken() { return Frei0rModule::load(ZOV_MODULE_zovTestBroken_frei0r); }

// zovTestEcho's parameters and the pixels where it shows what reached it.
enum : int { kSwitch, kTrigger, kLevel, kRed, kLabel, kFail };
// Pixels 0 to 5 carry the parameters, each at its own index. The depth pixel is no colour depth:
// it shows how deeply the plug-in is initialised, and the next pixel counts the initialise calls.
// Real image processing shows from pixel 8 on.
constexpr size_t kDepthPixel = 6, kCallsPixel = 7, kFirstProcessedPixel = 8;
// Eight by two makes the first row the plug-in's report and the second row the processed picture.
constexpr unsigned kWidth = 8, kHeight = 2;
constexpr size_t kPixels = kWidth * kHeight;

// One instance, destructed when it goes out of scope.
class Instance {
 public:
  Instance(const Frei0rModule& module, unsigned width = kWidth, unsigned height = kHeight)
      : module_(module), handle_(module.construct(width, height)) {}
  // A refused construct leaves a null handle, and there is nothing to destruct then.
  ~Instance() {
    if (handle_) module_.destruct(handle_);
  }
  // A copy would destruct the same handle a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t handle() const { return handle_; }
  // For switches and numbers alike frei0r passes the address of a double. Text is passed as the
  // address of a char pointer, so tests of the label call the module directly.
  void set(int index, double value) const { module_.setParamValue(handle_, &value, index); }
  double get(int index) const {
    // No test sets -7.0, so getting it back means the adapter left the host's variable alone.
    double value = -7.0;
    module_.getParamValue(handle_, &value, index);
    return value;
  }
  std::vector<uint32_t> filter(const std::vector<uint32_t>& in) const {
    // The filler makes pixels that the adapter never wrote stand out from real output.
    std::vector<uint32_t> out(in.size(), 0x5A5A5A5Au);
    module_.update(handle_, 0.0, in.data(), out.data());
    return out;
  }
  std::vector<uint32_t> mix(const std::vector<uint32_t>& in0, const std::vector<uint32_t>& in1) const {
    std::vector<uint32_t> out(in0.size(), 0x5A5A5A5Au);
    // A two-input mixer has no use for the third input, so null is passed for it.
    module_.update2(handle_, 0.0, in0.data(), in1.data(), nullptr, out.data());
    return out;
  }

 private:
  const Frei0rModule& module_;
  f0r_instance_t handle_;
};

// The same seed gives the same frame, so a test can build its input again to prove it was not
// modified. The step between pixels changes all four bytes: frame(1) begins 0x9E3779B9,
// 0x9F3A7EC0. Sums wrap at 32 bits.
std::vector<uint32_t> frame(uint32_t seed) {
  std::vector<uint32_t> pixels(kPixels);
  for (size_t i = 0; i < kPixels; ++i) pixels[i] = seed * 0x9E3779B9u + static_cast<uint32_t>(i) * 0x01030507u;
  return pixels;
}

// The echo plug-ins put a float's bit pattern into a pixel, so values are compared as words, for
// example 0x3F800000 for 1.0f. That makes the comparison exact.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

TEST(Frei0rAdapter, DescribesThePluginFromItsFreeFrameRecords) {
  struct Row {
    const char* what;
    const Frei0rModule& module;
    int init, type, params, major, minor;
    const char *name, *author, *explanation;
  };
  // The last row is a module without a plug-in object: init answers 0, yet the information call
  // must still fill in readable empty strings, not null pointers, because a host may ask before it
  // looks at init's answer.
  const Row rows[] = {
      {"filter", allTypes(), 1, F0R_PLUGIN_TYPE_FILTER, 12, 1, 2, "zovTestAllTypes", "zov tests",
       "every parameter type"},
      {"mixer", echoMixer(), 1, F0R_PLUGIN_TYPE_MIXER2, 6, 3, 4, "zovTestEchoMixer", "zov tests",
       "shows what reached it"},
      {"no plug-in object", broken(), 0, F0R_PLUGIN_TYPE_FILTER, 0, 0, 0, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.module.init(), row.init);
    f0r_plugin_info_t info{};
    row.module.getPluginInfo(&info);
    EXPECT_STREQ(info.name, row.name);
    EXPECT_STREQ(info.author, row.author);
    EXPECT_EQ(info.plugin_type, row.type);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, row.major);
    EXPECT_EQ(info.minor_version, row.minor);
    EXPECT_EQ(info.num_params, row.params);
    EXPECT_STREQ(info.explanation, row.explanation);
  }
}

TEST(Frei0rAdapter, MapsEveryParameterTypeInOrderWithItsRange) {
  struct Row {
    const char* name;
    int type;
    const char* explanation;
  };
  const Row rows[] = {
      // Every number is passed from 0 to 1; the explanation says what the effect makes of it.
      {"Switch", F0R_PARAM_BOOL, "Off or On"},
      {"Trigger", F0R_PARAM_BOOL, "Off or On"},
      {"Red", F0R_PARAM_DOUBLE, "0 to 1 for 0 to 255"},
      {"Green", F0R_PARAM_DOUBLE, "0 to 1 for 0 to 255"},
      {"Blue", F0R_PARAM_DOUBLE, "0 to 1 for 0 to 255"},
      {"X", F0R_PARAM_DOUBLE, "0 to 1 across the frame's width"},
      {"Y", F0R_PARAM_DOUBLE, "0 to 1 down the frame's height"},
      {"Angle", F0R_PARAM_DOUBLE, "0 to 1 for 0 to 360"},
      {"Steps", F0R_PARAM_DOUBLE, "0 to 1 for 0 to 10"},
      {"Label", F0R_PARAM_STRING, "text"},
      {"Odd Type", F0R_PARAM_DOUBLE, "0 to 1"},
      {"Fifteen Chars A", F0R_PARAM_DOUBLE, "0 to 1 for -5 to 5"},
  };
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    SCOPED_TRACE(i);
    f0r_param_info_t info{};
    allTypes().getParamInfo(&info, i);
    EXPECT_STREQ(info.name, rows[i].name);
    EXPECT_EQ(info.type, rows[i].type);
    EXPECT_STREQ(info.explanation, rows[i].explanation);
  }
  for (int outside : {-1, 12, INT_MAX}) {
    f0r_param_info_t info{};
    allTypes().getParamInfo(&info, outside);
    EXPECT_STREQ(info.name, "") << outside;
  }
}

TEST(Frei0rAdapter, ValuesReachThePluginAsAFreeFrameHostWouldPassThem) {
  struct Row {
    int index;
    double set;
    float reaches;  // what the plug-in stores
    double reads;   // what f0r_get_param_value answers
  };
  // Switches turn on at 0.5, so 0.49 stores 0 and 0.8 stores 1, and reading gives the stored 1.0,
  // not 0.8. Numbers are narrowed to float but not clamped: 2.0 and -0.5 pass through, and 0.3
  // reads back as the float nearest to it, hence 0.3f in the last column.
  const Row rows[] = {
      {kSwitch, 0.0, 0.0f, 0.0},   {kSwitch, 0.49, 0.0f, 0.0}, {kSwitch, 0.5, 1.0f, 1.0}, {kSwitch, 0.8, 1.0f, 1.0},
      {kSwitch, -3.0, 0.0f, 0.0},  {kTrigger, 0.7, 1.0f, 1.0}, {kLevel, 0.3, 0.3f, 0.3f}, {kLevel, 2.0, 2.0f, 2.0},
      {kLevel, -0.5, -0.5f, -0.5}, {kRed, 1.0, 1.0f, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "parameter " << row.index << " set to " << row.set);
    // A new instance for each row, so that no value set by an earlier row can make a later one
    // pass.
    Instance instance(echo());
    ASSERT_NE(instance.handle(), nullptr);
    instance.set(row.index, row.set);
    EXPECT_EQ(instance.filter(frame(1))[static_cast<size_t>(row.index)], bits(row.reaches));
    EXPECT_EQ(instance.get(row.index), row.reads);
  }

  // Untouched parameters keep the plug-in's defaults; a text is no string until the host sets one.
  Instance fresh(echo());
  const std::vector<uint32_t> out = fresh.filter(frame(1));
  EXPECT_EQ(out[kSwitch], bits(1.0f));
  EXPECT_EQ(out[kLevel], bits(0.25f));
  EXPECT_EQ(out[kRed], bits(0.5f));
  // This word marks a text never set, which is different from the 0 shown for an empty text. A
  // host reading the parameter gets an empty string all the same, as the check on label shows.
  EXPECT_EQ(out[kLabel], 0xFFFFFFFFu);
  EXPECT_EQ(fresh.get(kLevel), 0.25);
  char* label = nullptr;
  echo().getParamValue(fresh.handle(), &label, kLabel);
  EXPECT_STREQ(label, "");
}

TEST(Frei0rAdapter, KeepsItsOwnCopyOfATextAndIgnoresIndicesOutOfRange) {
  Instance instance(echo());
  char buffer[] = "seven!!";
  char* text = buffer;
  // The value is the address of a char pointer, as frei0r passes strings, not the characters
  // themselves.
  echo().setParamValue(instance.handle(), &text, kLabel);
  std::memset(buffer, 0, sizeof buffer);  // frei0r hosts keep a string only for the call
  // The pixel shows the length of the text. Had the adapter kept the host's pointer, the cleared
  // buffer would give 0 instead of 7.
  EXPECT_EQ(instance.filter(frame(1))[kLabel], 7u);
  char* read = nullptr;
  echo().getParamValue(instance.handle(), &read, kLabel);
  EXPECT_STREQ(read, "seven!!");

  char* none = nullptr;
  // A null string is taken as an empty text, so the pixel shows length 0 and not the mark of a
  // text never set.
  echo().setParamValue(instance.handle(), &none, kLabel);
  EXPECT_EQ(instance.filter(frame(1))[kLabel], 0u);

  // Holds the whole report row, so comparing it at the end would reveal a stray write to any of
  // the six parameters.
  const std::vector<uint32_t> before = instance.filter(frame(2));
  for (int outside : {-1, 6, INT_MAX}) {
    instance.set(outside, 0.9);
    EXPECT_EQ(instance.get(outside), -7.0) << outside;  // the host's variable is left alone
  }
  // A null value pointer must be ignored: there is nothing to read the new level from.
  echo().setParamValue(instance.handle(), nullptr, kLevel);
  EXPECT_EQ(instance.filter(frame(2)), before);
}

TEST(Frei0rAdapter, ProcessesAFilterInPlaceOnACopyOfTheInput) {
  Instance instance(echo());
  const std::vector<uint32_t> in = frame(3);
  const std::vector<uint32_t> out = instance.filter(in);
  // The echo filter inverts a pixel's 32 bits. The report pixels before this range are overwritten
  // and have no relation to the input.
  for (size_t i = kFirstProcessedPixel; i < kPixels; ++i) EXPECT_EQ(out[i], ~in[i]) << i;
  EXPECT_EQ(in, frame(3));

  // One buffer as input and output, and the second entry point with inputs 2 and 3 unused.
  std::vector<uint32_t> same = in;
  echo().update(instance.handle(), 0.0, same.data(), same.data());
  EXPECT_EQ(same, out);
  std::vector<uint32_t> second(kPixels);
  const std::vector<uint32_t> unused = frame(9);
  // A filter called through the two-input entry point uses input 0, so the unrelated second frame
  // must leave no trace in the result.
  echo().update2(instance.handle(), 0.0, in.data(), unused.data(), nullptr, second.data());
  EXPECT_EQ(second, out);
}

TEST(Frei0rAdapter, MixesTwoInputsThroughProcessFrameCopy) {
  Instance instance(echoMixer());
  const std::vector<uint32_t> in0 = frame(4), in1 = frame(5);
  const std::vector<uint32_t> out = instance.mix(in0, in1);
  // Its alpha is incidental, so input 0 keeps its own, as frei0r hosts composite by it.
  for (size_t i = 0; i < kPixels; ++i) EXPECT_EQ(out[i] >> 24, in0[i] >> 24) << i;
  for (size_t i = kFirstProcessedPixel; i < kPixels; ++i)
    EXPECT_EQ(out[i] & 0xFFFFFFu, (in0[i] + in1[i]) & 0xFFFFFFu) << i;

  std::vector<uint32_t> over0 = in0;  // the output is input 0's buffer
  echoMixer().update2(instance.handle(), 0.0, over0.data(), in1.data(), nullptr, over0.data());
  EXPECT_EQ(over0, out);
}

TEST(Frei0rAdapter, AFailedFrameGivesTheHostInputZero) {
  struct Row {
    const char* what;
    const Frei0rModule& module;
    bool sameBuffer;
  };
  const Row rows[] = {
      {"filter", echo(), false},
      {"filter in one buffer", echo(), true},
      {"mixer", echoMixer(), false},
      {"mixer over input 0", echoMixer(), true},
  };
  const std::vector<uint32_t> in0 = frame(6), in1 = frame(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Instance instance(row.module);
    instance.set(kFail, 1.0);  // the plug-in scribbles over its output, then answers FF_FAIL
    std::vector<uint32_t> out(kPixels, 0x5A5A5A5Au);
    // Output and input 0 are now one buffer, so the scribbling plug-in could destroy the last copy
    // of the picture. Getting it back requires the adapter to have kept input 0 out of the
    // plug-in's reach.
    if (row.sameBuffer) out = in0;
    row.module.update2(instance.handle(), 0.0, row.sameBuffer ? out.data() : in0.data(), in1.data(), nullptr,
                       out.data());
    // The whole frame is compared, report pixels included, so nothing the failed call wrote may
    // remain.
    EXPECT_EQ(out, in0);
  }

  // A mixer handed one input by f0r_update cannot mix: input 0 comes back.
  Instance mixer(echoMixer());
  EXPECT_EQ(mixer.filter(in0), in0);
}

TEST(Frei0rAdapter, ConstructAnswersNullWhereInstantiateFails) {
  struct Row {
    const char* what;
    const Frei0rModule& module;
    unsigned width, height;
  };
  const Row rows[] = {
      {"refused by the plug-in", echo(), 0xBAD, 8},
      {"allocation failure in the plug-in", allTypes(), 0xBAD, 8},
      {"no pixels", echo(), 0, 8},
      {"no rows", echo(), 8, 0},
      {"no plug-in object", broken(), 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Failures inside the plug-in and sizes refused before it look alike to the host: a null
    // instance and no exception through the C interface.
    EXPECT_EQ(row.module.construct(row.width, row.height), nullptr);
  }

  // A host that goes on with the null instance does no harm.
  std::vector<uint32_t> in = frame(8), out(kPixels);
  double value = 0.5;
  // These calls have no expectations: the test passes if they return. Both a working module and
  // one without a plug-in object are tried, since either can leave a host holding null.
  for (const Frei0rModule* module : {&echo(), &broken()}) {
    module->setParamValue(nullptr, &value, 0);
    module->getParamValue(nullptr, &value, 0);
    module->update(nullptr, 0.0, in.data(), out.data());
    module->update2(nullptr, 0.0, in.data(), in.data(), nullptr, out.data());
    module->destruct(nullptr);
  }
}

// Hosts that scan make an instance of every module: one that opens devices waits for a frame.
TEST(Frei0rAdapter, AnInstanceWithDevicesIsMadeAtItsFirstFrame) {
  {
    Instance scanned(echoDevices());
    ASSERT_NE(scanned.handle(), nullptr);
    EXPECT_EQ(scanned.get(kLevel), 0.25);  // the plug-in's default, with no instance behind it yet
    scanned.set(kLevel, 2.0);
    EXPECT_EQ(scanned.get(kLevel), 2.0);
  }
  Instance used(echoDevices());
  used.set(kSwitch, 0.0);
  used.set(kLevel, 3.0);
  const std::vector<uint32_t> out = used.filter(frame(1));
  EXPECT_EQ(out[kCallsPixel], 1u) << "the scanned instance initialised nothing";
  EXPECT_EQ(out[kDepthPixel], 1u);
  EXPECT_EQ(out[kSwitch], bits(0.0f)) << "values set before the first frame reach the plug-in";
  EXPECT_EQ(out[kLevel], bits(3.0f));
  EXPECT_EQ(used.get(kLevel), 3.0);

  // A size the plug-in refuses shows at the first frame: every frame gives input 0 back.
  Instance refused(echoDevices(), 0xBAD, 8);
  ASSERT_NE(refused.handle(), nullptr);
  const std::vector<uint32_t> in(0xBAD * 8, 0x01020304u);
  for (int n = 0; n < 2; ++n) {
    std::vector<uint32_t> back(in.size());
    echoDevices().update(refused.handle(), 0.0, in.data(), back.data());
    EXPECT_EQ(back, in);
  }
}

TEST(Frei0rAdapter, InitialisesThePluginWhileInstancesLive) {
  // Counts from here on: other tests in this process may have initialised before.
  uint32_t callsBefore;
  {
    Instance first(echo());
    const std::vector<uint32_t> a = first.filter(frame(1));
    EXPECT_EQ(a[kDepthPixel], 1u);
    // The baseline is taken while the first instance lives, after its own initialise call has been
    // counted.
    callsBefore = a[kCallsPixel];
    {
      Instance second(echo());
      const std::vector<uint32_t> b = second.filter(frame(1));
      EXPECT_EQ(b[kDepthPixel], 1u);
      EXPECT_EQ(b[kCallsPixel], callsBefore);  // no second initialise while one lives
      // A refused construct must leave the count of live instances balanced. If it dropped one too
      // many, the plug-in would be deInitialised under the first instance; if it kept one, the
      // last destruct would not deInitialise and the final checks would fail.
      EXPECT_EQ(echo().construct(0xBAD, 8), nullptr);
    }
    EXPECT_EQ(first.filter(frame(1))[kDepthPixel], 1u);  // still initialised for the one left
  }
  // Both earlier instances are gone by now, so this one is a first instance again and must cause
  // exactly one more initialise call.
  Instance again(echo());
  const std::vector<uint32_t> c = again.filter(frame(1));
  EXPECT_EQ(c[kDepthPixel], 1u);  // deInitialised when the last one went
  EXPECT_EQ(c[kCallsPixel], callsBefore + 1);
}

}  // namespace
