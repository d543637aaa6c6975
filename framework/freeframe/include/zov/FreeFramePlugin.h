// The library-wide plug-in object: information records, parameter table and plug-in hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zov/FreeFrame.h"

class FreeFrameInstance;

// One row of a parameter table. min and max are what host values 0.0 and 1.0 stand for.
struct ParameterInfo {
  char name[16];
  uint32_t type;
  float defaultValue;
  float min;
  float max;
};
static_assert(sizeof(ParameterInfo) == 32);

// One capability answer; codes not listed answer 0.
struct CapabilityAnswer {
  uint32_t code;
  uint32_t answer;
};

// What a plug-in says about itself in its information records.
// What other faces of a plug-in (frei0r) must know of it beyond what FreeFrame says, as bits.
enum PluginTrait : uint32_t {
  kAlphaIsMatte = 1u << 0,  // the alpha it writes is its purpose (a key's matte), not incidental
  kOpensDevices = 1u << 1,  // initialise or instantiate opens a device, shows a message or writes a file
};

struct PluginIdentity {
  const char* uniqueID;  // "ZV" and two digits
  const char* name;      // at most 16 characters
  uint32_t majorVersion;
  uint32_t minorVersion;
  const char* description;
  const char* about;
  uint32_t traits = 0;  // PluginTrait bits
};

class FreeFramePlugin {
 public:
  FreeFramePlugin(const ParameterInfo* table, uint32_t count);
  // The usual way for a concrete plug-in: its table, its identity and its capability answers.
  FreeFramePlugin(std::span<const ParameterInfo> table, const PluginIdentity& identity,
                  std::span<const CapabilityAnswer> capabilities = {});
  virtual ~FreeFramePlugin() = default;

  FreeFramePlugin(const FreeFramePlugin&) = delete;
  FreeFramePlugin& operator=(const FreeFramePlugin&) = delete;

  virtual uint32_t initialise() { return 0; }
  virtual uint32_t deInitialise() { return 0; }
  // Answers from the capability table given at construction; 0 for any code not in it.
  virtual uint32_t getPluginCaps(uint32_t code) const;
  // A null result (or an exception) tells the host FF_FAIL.
  virtual std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video);

  const PluginInfoStruct* info() const { return &info_; }
  const PluginExtendedInfoStruct* extendedInfo() const { return &extendedInfo_; }
  uint32_t traits() const { return traits_; }
  const ParameterInfo* parameterTable() const { return table_; }
  uint32_t parameterCount() const { return count_; }
  // The row for an index, or null when the index is at or past the count.
  const ParameterInfo* parameter(uint32_t index) const { return index < count_ ? &table_[index] : nullptr; }

 protected:
  void setIdentity(const PluginIdentity& identity);

 private:
  PluginInfoStruct info_{};
  PluginExtendedInfoStruct extendedInfo_{};
  const ParameterInfo* table_;
  uint32_t count_;
  uint32_t traits_ = 0;
  std::span<const CapabilityAnswer> capabilities_;
};

// Depth codes a plug-in's instances serve, as bits 1 << code.
inline constexpr uint32_t kServes16 = 1u << FF_DEPTH_16;
inline constexpr uint32_t kServes24 = 1u << FF_DEPTH_24;
inline constexpr uint32_t kServes32 = 1u << FF_DEPTH_32;
inline constexpr uint32_t kServesAllDepths = kServes16 | kServes24 | kServes32;

// True when the frame's depth is one served and its bytes can be addressed on this target.
bool servesFrame(const VideoInfoStruct& video, uint32_t servedDepths);

// The usual plug-in: its table, identity and capability answers, and instances of one class,
// made only for frames it serves.
template <class Instance>
class FreeFramePluginOf : public FreeFramePlugin {
 public:
  FreeFramePluginOf(std::span<const ParameterInfo> table, const PluginIdentity& identity,
                    std::span<const CapabilityAnswer> capabilities, uint32_t servedDepths = kServesAllDepths)
      : FreeFramePlugin(table, identity, capabilities), servedDepths_(servedDepths) {}

  std::unique_ptr<FreeFrameInstance> instantiate(const VideoInfoStruct& video) override {
    if (!servesFrame(video, servedDepths_)) return nullptr;
    return std::make_unique<Instance>(*this, video);
  }

 private:
  uint32_t servedDepths_;
};

// Registers the library's one plug-in object, created when the library loads. One line at the
// bottom of every plug-in: ZOV_PLUGIN(ffPlugin);
bool registerPlugin(FreeFramePlugin* (*create)());
// The library's plug-in object, or null when its creation failed.
const FreeFramePlugin* registeredPlugin();
#define ZOV_PLUGIN(PluginClass)                         \
  [[maybe_unused]] static const bool zovPluginCreated = \
      registerPlugin([]() -> FreeFramePlugin* { return new PluginClass(); })
