/*
 * Fills the records a plug-in hands to the host and answers capability queries from a table.
 * Construction stores the parameter table first, then the identity and the capabilities. The
 * default instantiate makes a plain base instance, whose frame operations fail, so a working
 * plug-in overrides it. servesFrame is the depth and size check that FreeFramePluginOf runs before
 * it makes an instance.
 */
#include "zov/FreeFramePlugin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zov/FreeFrameInstance.h"

namespace {
// Copies text into a fixed field, zero-padded, with no terminator when it fills the field.
template <size_t N>
void copyField(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text) std::memcpy(field, text, std::min(N, std::strlen(text)));
}
}  // namespace

// A null table or a zero count clears both members, so parameter() can never index a null table.
FreeFramePlugin::FreeFramePlugin(const ParameterInfo* table, uint32_t count)
    : table_(count ? table : nullptr), count_(table ? count : 0) {
  info_.APIMajorVersion = 1;
  info_.APIMinorVersion = 0;
  info_.pluginType = 0;
}

FreeFramePlugin::FreeFramePlugin(std::span<const ParameterInfo> table, const PluginIdentity& identity,
                                 std::span<const CapabilityAnswer> capabilities)
    : FreeFramePlugin(table.data(), static_cast<uint32_t>(table.size())) {
  setIdentity(identity);
  capabilities_ = capabilities;
}

void FreeFramePlugin::setIdentity(const PluginIdentity& identity) {
  copyField(info_.uniqueID, identity.uniqueID);
  copyField(info_.pluginName, identity.name);
  extendedInfo_.pluginMajorVersion = identity.majorVersion;
  extendedInfo_.pluginMinorVersion = identity.minorVersion;
  // These texts are kept by pointer, as are the parameter and capability tables, so they must
  // outlive the plug-in object.
  extendedInfo_.description = identity.description;
  extendedInfo_.about = identity.about;
  traits_ = identity.traits;
  extendedInfo_.freeFrameExtendedDataSize = 0;
  extendedInfo_.freeFrameExtendedDataBlock = nullptr;
}

uint32_t FreeFramePlugin::getPluginCaps(uint32_t code) const {
  for (const CapabilityAnswer& c : capabilities_)
    if (c.code == code) return c.answer;
  return 0;
}

bool servesFrame(const VideoInfoStruct& video, uint32_t servedDepths) {
  // The range test must come first, because shifting by 32 or more is undefined.
  if (video.bitDepth > FF_DEPTH_8 || !(servedDepths & (1u << video.bitDepth))) return false;
  // Four bytes a pixel is the most any format takes.
  return uint64_t{video.frameWidth} * video.frameHeight <= SIZE_MAX / 4;
}

std::unique_ptr<FreeFrameInstance> FreeFramePlugin::instantiate(const VideoInfoStruct& video) {
  return std::make_unique<FreeFrameInstance>(*this, video);
}
