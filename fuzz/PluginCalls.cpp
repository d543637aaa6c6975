// Every plug-in module through plugMain as a host that does odd but legal things: any order of calls,
// several instances of any size and depth, any parameter value (NaN, infinities, garbage above it),
// both ways of processing, frames of exactly their size. Results must be what FreeFrame allows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInputs.h"
#include "FuzzModules.h"
#include "zov/host/PluginModule.h"

namespace {

using zov::fuzz::PluginStep;
using zov::fuzz::Reader;
using zov::host::Module;

// Filled once by LLVMFuzzerInitialize and kept for the whole process, so what a module remembers
// carries over from one input to the next.
std::vector<std::unique_ptr<Module>>& modules() {
  static std::vector<std::unique_ptr<Module>> loaded;
  return loaded;
}

// A number result: FF_SUCCESS or FF_FAIL, with nothing above the 32-bit member.
uint32_t successOrFail(FFMixed word) {
  // The word must equal one rebuilt from its own low number; any stray upper bit makes the two
  // pointers differ.
  if (ffPointer(word) != ffPointer(ffFromNumber(ffNumber(word)))) abort();
  const uint32_t answer = ffNumber(word);
  if (answer != FF_SUCCESS && answer != FF_FAIL) abort();
  return answer;
}

// A text result is null, FF_FAIL, or a 16-byte field the host may read whole.
void readText(FFMixed word) {
  if (zov::host::isFail(word) || !ffPointer(word)) return;
  // Volatile, so the compiler can't drop the reads that let the address sanitizer check the text.
  volatile char sink = 0;
  const char* text = static_cast<const char*>(ffPointer(word));
  // Stops at 16 because a full field has no terminating zero.
  for (size_t i = 0; i < 16 && text[i]; ++i) sink = sink + text[i];
}

struct Live {
  FFMixed id;
  VideoInfoStruct video;
  size_t frameBytes;
};

// Any other code counts as 4 bytes; instantiation aborts on codes above FF_DEPTH_32 before it
// asks.
size_t bytesPerPixel(uint32_t depth) { return depth == FF_DEPTH_16 ? 2 : depth == FF_DEPTH_24 ? 3 : 4; }

// A frame of exactly its size (so the address sanitizer sees any access past it), placed 0 or 4 bytes in.
struct PlacedFrame {
  // offset must stay declared before block, whose size is computed from it. Pattern 0x80 with an
  // 8-byte frame gives a 12-byte block with the frame at bytes 4 to 11, so it still ends where the
  // block ends.
  PlacedFrame(size_t bytes, uint8_t pattern) : offset(pattern & 0x80 ? 4 : 0), block(offset + bytes) {
    std::vector<uint8_t> content(bytes);
    zov::fuzz::fillFrame(content, pattern);
    std::memcpy(block.data() + offset, content.data(), bytes);
  }
  void* data() { return block.data() + offset; }
  size_t offset;
  std::vector<uint8_t> block;
};

const char kText[] = "text";  // outlives every instance, as a text parameter's value must

// The index is not reduced to the module's count, so values up to 255 test how it answers for
// parameters it lacks. The value is read from the input even for a text parameter, which keeps the
// bytes used independent of the module.
void setParameter(const Module& module, const Live& live, Reader& input) {
  const uint32_t index = input.byte();
  SetParameterStruct record{};
#ifndef ZOV_FF_32BIT
  // Must come before FloatValue is stored: that write replaces only the float's four bytes and
  // leaves these upper ones in place.
  record.value.TextValue = reinterpret_cast<const char*>(uintptr_t{0x5A5ABEEF00000000u});  // garbage above the float
#endif
  record.index = index;
  const float value = parameterValue(input);
  // The count is checked first so that parameterType is asked only about parameters that exist. A
  // text parameter needs a real string, since random bits would be followed as a pointer.
  if (index < ffNumber(module.call(FF_GETNUMPARAMETERS)) && module.parameterType(index) == FF_TYPE_TEXT)
    record.value.TextValue = kText;
  else
    record.value.FloatValue = value;
  successOrFail(module.call(FF_SETPARAMETER, ffFromPointer(&record), live.id));
}

// Shape 0x0A, for example, has count 2 and bit 3 set: input 0 is a frame and input 1 is null.
void processCopy(const Module& module, const Live& live, Reader& input) {
  const uint8_t shape = input.byte(), pattern = input.byte();
  const uint32_t count = shape & 3;
  std::vector<PlacedFrame> frames;
  // The pattern's bit 7 also places the frame, so from pattern 0x7F input 0 starts at byte 0 and
  // input 1, with 0x80, at byte 4.
  for (uint32_t i = 0; i < count; ++i) frames.emplace_back(live.frameBytes, static_cast<uint8_t>(pattern + i));
  std::vector<void*> inputs;
  for (uint32_t i = 0; i < count; ++i) inputs.push_back(shape & (4u << i) ? nullptr : frames[i].data());
  // 0x55 leaves bit 7 alone, so the output is placed like input 0 but filled differently.
  PlacedFrame output(live.frameBytes, static_cast<uint8_t>(pattern ^ 0x55));
  ProcessFrameCopyStruct record{count, inputs.data(), output.data()};
  successOrFail(module.call(FF_PROCESSFRAMECOPY, ffFromPointer(&record), live.id));
}

// Both bytes are read up front, so every query uses the same length of input. Numbers may lie past
// the module's last parameter; those calls only have to return.
void query(const Module& module, Reader& input) {
  const uint8_t code = input.byte();
  const uint32_t number = input.byte();
  switch (code % 7) {
    case 0: {
      const auto* info = static_cast<const PluginInfoStruct*>(ffPointer(module.call(FF_GETINFO)));
      if (!info) abort();
      break;
    }
    case 1: module.call(FF_GETNUMPARAMETERS); break;
    case 2: readText(module.call(FF_GETPARAMETERNAME, number)); break;
    case 3: module.call(FF_GETPARAMETERDEFAULT, number); break;
    case 4: module.call(FF_GETPARAMETERTYPE, number); break;
    case 5: module.call(FF_GETPLUGINCAPS, number); break;
    default: {
      const auto* info = static_cast<const PluginExtendedInfoStruct*>(ffPointer(module.call(FF_GETEXTENDEDINFO)));
      // Extended info may be null, unlike the plug-in info above.
      if (info) {
        readText(ffFromPointer(info->description));
        readText(ffFromPointer(info->about));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Comes before the modules load, so that files they write by relative path land in the private
  // folder.
  zov::fuzz::workInPrivateFolder(argc, argv);
  for (const std::string& path : zov::fuzz::pluginModules("freeframe"))
    modules().push_back(std::make_unique<Module>(path, zov::host::UpperBits::Garbage));
  // Also keeps the modulo by the module count below from dividing by zero.
  if (modules().empty()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader input(data, size);
  const Module& module = *modules()[input.byte() % modules().size()];
  zov::fuzz::resetDevices();
  uint64_t clock = 0;
  std::vector<Live> live;
  // Reads one byte even when nothing is alive, so later steps decode the same either way. The
  // pointer goes stale once live grows or shrinks.
  auto pick = [&]() -> Live* { return live.empty() ? (input.byte(), nullptr) : &live[input.byte() % live.size()]; };
  // Ends because each step uses at least one byte; a step cut short by the end of the input reads
  // zeros for the rest.
  while (!input.empty()) {
    switch (static_cast<PluginStep>(input.byte() % static_cast<uint8_t>(PluginStep::count))) {
      case PluginStep::instantiate: {
        // Braces fix the reading order: width 1 to 1024, height 1 to 48, depth code 0 to 4,
        // orientation 0 to 2. Depth codes 3 and 4 are there to be refused.
        VideoInfoStruct video{1u + input.word16() % zov::fuzz::kMaxPluginWidth,
                              1u + input.byte() % zov::fuzz::kMaxPluginHeight, input.byte() % 5u, input.byte() % 3u};
        if (live.size() == zov::fuzz::kMaxPluginInstances) break;
        const FFMixed id = module.call(FF_INSTANTIATE, ffFromPointer(&video), module.number(0));
        if (zov::host::isFail(id)) break;
        if (video.bitDepth > FF_DEPTH_32) abort();  // no host depth beyond these three
        live.push_back({id, video, size_t{video.frameWidth} * video.frameHeight * bytesPerPixel(video.bitDepth)});
        break;
      }
      case PluginStep::deinstantiate: {
        if (Live* l = pick()) {
          // The call comes before the erase, which moves later instances down and would leave l
          // naming another one.
          if (successOrFail(module.call(FF_DEINSTANTIATE, module.number(0), l->id)) != FF_SUCCESS) abort();
          live.erase(live.begin() + (l - live.data()));
        }
        break;
      }
      case PluginStep::setParameter:
        if (Live* l = pick()) setParameter(module, *l, input);
        break;
      case PluginStep::getParameter: {
        Live* l = pick();
        const uint32_t index = input.byte();
        if (l) {
          // Not checked, since a parameter's value may be any word.
          module.call(FF_GETPARAMETER, module.number(index), l->id);
          readText(module.call(FF_GETPARAMETERDISPLAY, module.number(index), l->id));
        }
        break;
      }
      case PluginStep::processFrame: {
        Live* l = pick();
        const uint8_t pattern = input.byte();
        if (l) {
          PlacedFrame frame(l->frameBytes, pattern);
          successOrFail(module.call(FF_PROCESSFRAME, ffFromPointer(frame.data()), l->id));
        }
        break;
      }
      case PluginStep::processCopy:
        if (Live* l = pick()) processCopy(module, *l, input);
        break;
      case PluginStep::query: query(module, input); break;
      case PluginStep::initialise:
        // An odd byte while instances are alive does nothing, as deInitialise is only sent without
        // them.
        if (input.byte() % 2 == 0)
          successOrFail(module.call(FF_INITIALISE));
        else if (live.empty())
          successOrFail(module.call(FF_DEINITIALISE));
        break;
      case PluginStep::sound: zov::fuzz::deliverSound(input); break;
      default: zov::fuzz::advanceClock(input, clock); break;
    }
  }
  // Frees what the input left alive, so no instance outlasts it in a module that stays loaded.
  for (const Live& l : live)
    if (successOrFail(module.call(FF_DEINSTANTIATE, module.number(0), l.id)) != FF_SUCCESS) abort();
  return 0;
}
