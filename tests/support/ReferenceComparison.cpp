/*
 * Runs plug-in instances on random sizes, parameter values and pictures and demands byte-equal
 * output. One check compares against a reference implementation, the other compares a plug-in with
 * itself when the output buffer is also an input. Both draw from one seeded generator, so a run
 * repeats exactly, and adding or reordering draws changes the cases that follow. Failure messages
 * carry the size, depth, frame and values of the case.
 */
#include "zov/test/ReferenceComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "zov/test/PluginChecks.h"

namespace zov::test {

namespace {

const std::pair<uint32_t, uint32_t> kSizes[] = {{1, 1}, {3, 1},   {2, 2},   {7, 5},   {16, 3}, {17, 1},
                                                {9, 4}, {33, 17}, {61, 19}, {70, 61}, {64, 3}};

// One size in four is free, up to 80 by 12; the rest come from the table, which includes single
// pixels, single rows and odd widths.
std::pair<uint32_t, uint32_t> randomSize(std::mt19937& random) {
  if (random() % 4 == 0) return {1 + random() % 80, 1 + random() % 12};
  return kSizes[random() % std::size(kSizes)];
}

// Draws a random host value for each parameter; the module's own defaults are not read.
HostValues defaultValues(const PluginModule& module, std::mt19937& random) {
  HostValues values(module.parameterCount());
  for (float& v : values) v = randomHostValue(random);
  return values;
}

void setValues(PluginInstance& instance, const HostValues& values) {
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(instance.setParameter(i, values[i]), FF_SUCCESS);
}

std::string describe(uint32_t width, uint32_t height, uint32_t depth, int frame, const HostValues& values) {
  std::ostringstream out;
  out << width << "x" << height << " depth code " << depth << ", frame " << frame << ", host values";
  for (float v : values) out << " " << v;
  return out.str();
}

// The pointers refer into the given frames, so those must outlive the call that uses them.
std::vector<const void*> pointers(const std::vector<Frame>& frames) {
  std::vector<const void*> p;
  for (const Frame& f : frames) p.push_back(f.data());
  return p;
}

}  // namespace

void expectMatchesReference(const ReferenceComparison& c) {
  ASSERT_TRUE(c.module && c.reference) << "a comparison needs a module and a reference";
  std::mt19937 random(c.seed);
  for (int round = 0; round < c.instances; ++round) {
    const auto [width, height] = randomSize(random);
    const uint32_t depth = c.depths[random() % c.depths.size()];
    // Two instances get the same values and pictures, one writing to its own buffer and one over
    // an input. Running both ways on a single instance would feed it each frame twice and upset
    // any state it keeps.
    PluginInstance separate(*c.module, width, height, depth);
    PluginInstance shared(*c.module, width, height, depth);
    ASSERT_TRUE(separate.valid() && shared.valid()) << width << "x" << height << " depth code " << depth;
    Reference reference = c.reference(width, height, depth);
    std::vector<Frame> inputs;
    HostValues values;
    for (int frame = 0; frame < c.framesPerInstance; ++frame) {
      // The first frame has to set values; later ones do so about half the time, so both changed
      // and held settings are covered across frames.
      if (frame == 0 || random() % 2) {
        values = c.values ? c.values(random) : defaultValues(*c.module, random);
        setValues(separate, values);
        setValues(shared, values);
      }
      std::vector<Frame> next;
      for (uint32_t i = 0; i < c.inputs; ++i) {
        // inputs still holds the previous frame's pictures here, so a picture function can build
        // on the last one; it gets null on the first frame.
        const Frame* last = inputs.empty() ? nullptr : &inputs[i];
        next.push_back(c.picture ? c.picture(width, height, depth, random, last)
                                 : Frame::random(width, height, depth, random()));
      }
      inputs = std::move(next);
      std::vector<const Frame*> inputFrames;
      for (const Frame& f : inputs) inputFrames.push_back(&f);
      // Called once per frame in order, so a reference that keeps state advances in step with the
      // instances.
      const Frame expected = reference(inputFrames, values);
      const std::string what = describe(width, height, depth, frame, values);

      Frame out = Frame::random(width, height, depth, random());
      ASSERT_EQ(separate.processFrameCopy(pointers(inputs), out.data()), FF_SUCCESS) << what;
      ASSERT_TRUE(framesEqual(expected, out)) << what;

      // The output frame is one of the inputs, each in turn.
      const uint32_t over = static_cast<uint32_t>(frame) % c.inputs;
      // Works on a copy, because the originals are needed as the last pictures for the next frame.
      std::vector<Frame> aliased = inputs;
      // With a single input, odd rounds use the in-place call and even rounds the copying call
      // with the same buffer as input and output.
      if (c.inputs == 1 && round % 2)
        ASSERT_EQ(shared.processFrame(aliased[0].data()), FF_SUCCESS) << what;
      else
        ASSERT_EQ(shared.processFrameCopy(pointers(aliased), aliased[over].data()), FF_SUCCESS) << what;
      ASSERT_TRUE(framesEqual(expected, aliased[over])) << what << ", output on input " << over;
    }
  }
}

// Needs no reference: the output written to a separate buffer is the expected result for both
// overlapping cases.
void expectOutputMayBeAnInput(const PluginModule& module, uint32_t depth) {
  std::mt19937 random(depth + 7);
  for (int round = 0; round < 24; ++round) {
    const auto [width, height] = randomSize(random);
    const HostValues values = defaultValues(module, random);
    // One instance per way of passing the output, each fed the same frames: a plug-in may keep state.
    PluginInstance separate(module, width, height, depth), over0(module, width, height, depth),
        over1(module, width, height, depth);
    ASSERT_TRUE(separate.valid() && over0.valid() && over1.valid());
    for (PluginInstance* instance : {&separate, &over0, &over1}) setValues(*instance, values);
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<Frame> inputs = {Frame::random(width, height, depth, random()),
                                         Frame::random(width, height, depth, random())};
      const std::string what = describe(width, height, depth, frame, values);
      Frame expected = Frame::random(width, height, depth, random());
      ASSERT_EQ(separate.processFrameCopy(pointers(inputs), expected.data()), FF_SUCCESS) << what;
      // Each pass starts from unaltered inputs, since the previous pass overwrote one of its
      // copies.
      for (uint32_t over : {0u, 1u}) {
        std::vector<Frame> aliased = inputs;
        PluginInstance& instance = over ? over1 : over0;
        ASSERT_EQ(instance.processFrameCopy(pointers(aliased), aliased[over].data()), FF_SUCCESS) << what;
        EXPECT_TRUE(framesEqual(expected, aliased[over])) << what << ", output on input " << over;
      }
    }
  }
}

}  // namespace zov::test
