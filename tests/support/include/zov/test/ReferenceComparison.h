// One driver for "production equals the literal reference": random sizes, depths, settings (some outside
// 0..1) and pictures, each frame processed twice, once into a separate output frame and once into an
// output frame that is one of the inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "zov/test/Frame.h"
#include "zov/test/PluginModule.h"

namespace zov::test {

// A host value for each parameter, in index order.
using HostValues = std::vector<float>;

// The literal algorithm for one instance, called with each frame's inputs and host values in turn, so a
// reference with state (a learnt picture) keeps it from frame to frame.
using Reference = std::function<Frame(const std::vector<const Frame*>& inputs, const HostValues& values)>;

struct ReferenceComparison {
  const PluginModule* module = nullptr;
  uint32_t inputs = 2;  // the frames of a processFrameCopy call
  std::vector<uint32_t> depths = {FF_DEPTH_32};
  // A fresh reference for each instance.
  std::function<Reference(uint32_t width, uint32_t height, uint32_t depth)> reference;
  // Host values; by default randomHostValue() for every parameter.
  std::function<HostValues(std::mt19937&)> values;
  // An input picture; by default random bytes. last is the same input of the frame before, or null.
  std::function<Frame(uint32_t width, uint32_t height, uint32_t depth, std::mt19937&, const Frame* last)> picture;
  int instances = 30;  // each of a random size and depth
  int framesPerInstance = 3;
  uint32_t seed = 1;
};

// Sizes run from 1x1 to past several vector groups with tails of every length; the host values change on
// the first frame and then on about half of them. The in-place instance of a one-input plug-in alternates
// between processFrame and a copy call whose output is its input.
void expectMatchesReference(const ReferenceComparison& comparison);

// A two-input plug-in gives the same bytes when the output frame is input 0 or input 1 as into a frame of
// its own, at random sizes and host values (some outside 0..1). Every two-input plug-in's tests run it.
void expectOutputMayBeAnInput(const PluginModule& module, uint32_t depth);

}  // namespace zov::test
