// The FreeFrame 1.0 records, codes and argument words that cross plugMain.
//
// On 32-bit targets every argument, result and record field is one 32-bit word. On 64-bit
// targets the param argument, the result and the instance identifier are pointer-sized words
// whose 32-bit members sit in the low-order bytes, and record fields that hold pointers are
// pointer-sized with natural alignment, as 64-bit hosts on Linux expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zov/VideoInfo.h"

#if defined(_WIN32)
#define ZOV_FF_CALL __stdcall
// Exported by the .def file: dllexport would export the decorated plugMain@12.
#define ZOV_FF_EXPORT
#else
#define ZOV_FF_CALL
#define ZOV_FF_EXPORT __attribute__((visibility("default")))
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define ZOV_FF_32BIT 1
#endif

inline constexpr uint32_t FF_SUCCESS = 0;
inline constexpr uint32_t FF_FAIL = 0xFFFFFFFFu;

enum FFFunctionCode : uint32_t {
  FF_GETINFO = 0,
  FF_INITIALISE = 1,
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME = 3,
  FF_GETNUMPARAMETERS = 4,
  FF_GETPARAMETERNAME = 5,
  FF_GETPARAMETERDEFAULT = 6,
  FF_GETPARAMETERDISPLAY = 7,
  FF_SETPARAMETER = 8,
  FF_GETPARAMETER = 9,
  FF_GETPLUGINCAPS = 10,
  FF_INSTANTIATE = 11,
  FF_DEINSTANTIATE = 12,
  FF_GETEXTENDEDINFO = 13,
  FF_PROCESSFRAMECOPY = 14,
  FF_GETPARAMETERTYPE = 15,
  FF_GETIPUTSTATUS = 16,
};

enum FFCapability : uint32_t {
  FF_CAP_16BITVIDEO = 0,
  FF_CAP_24BITVIDEO = 1,
  FF_CAP_32BITVIDEO = 2,
  FF_CAP_PROCESSFRAMECOPY = 3,
  FF_CAP_MINIMUMINPUTFRAMES = 10,
  FF_CAP_MAXIMUMINPUTFRAMES = 11,
  FF_CAP_COPYORINPLACE = 15,
};

enum FFParameterType : uint32_t {
  FF_TYPE_BOOLEAN = 0,
  FF_TYPE_EVENT = 1,
  FF_TYPE_RED = 2,
  FF_TYPE_GREEN = 3,
  FF_TYPE_BLUE = 4,
  FF_TYPE_XPOS = 5,
  FF_TYPE_YPOS = 6,
  FF_TYPE_STANDARD = 10,
  FF_TYPE_TEXT = 100,
};

// One argument or result word of plugMain.
#ifdef ZOV_FF_32BIT
using FFMixed = uint32_t;
#else
union FFMixed {
  uint32_t UIntValue;
  float FloatValue;
  void* PointerValue;
};
#endif

// What a host writes as a parameter's new value: a float, or a text parameter's string.
union FFParameterWord {
  float FloatValue;
  uint32_t UIntValue;
  const char* TextValue;
};

struct PluginInfoStruct {
  uint32_t APIMajorVersion;
  uint32_t APIMinorVersion;
  char uniqueID[4];
  char pluginName[16];
  uint32_t pluginType;
};

struct PluginExtendedInfoStruct {
  uint32_t pluginMajorVersion;
  uint32_t pluginMinorVersion;
  const char* description;
  const char* about;
  uint32_t freeFrameExtendedDataSize;
  void* freeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  uint32_t index;
  FFParameterWord value;
};

struct ProcessFrameCopyStruct {
  uint32_t numInputFrames;
  void** ppInputFrames;
  void* pOutputFrame;
};

static_assert(sizeof(PluginInfoStruct) == 32 && offsetof(PluginInfoStruct, pluginName) == 12 &&
              offsetof(PluginInfoStruct, pluginType) == 28);
#ifdef ZOV_FF_32BIT
static_assert(sizeof(FFMixed) == 4 && sizeof(FFParameterWord) == 4);
static_assert(sizeof(PluginExtendedInfoStruct) == 24 && offsetof(PluginExtendedInfoStruct, description) == 8 &&
              offsetof(PluginExtendedInfoStruct, about) == 12 &&
              offsetof(PluginExtendedInfoStruct, freeFrameExtendedDataSize) == 16 &&
              offsetof(PluginExtendedInfoStruct, freeFrameExtendedDataBlock) == 20);
static_assert(sizeof(SetParameterStruct) == 8 && offsetof(SetParameterStruct, value) == 4);
static_assert(sizeof(ProcessFrameCopyStruct) == 12 && offsetof(ProcessFrameCopyStruct, ppInputFrames) == 4 &&
              offsetof(ProcessFrameCopyStruct, pOutputFrame) == 8);
#else
static_assert(sizeof(FFMixed) == sizeof(void*) && sizeof(FFParameterWord) == sizeof(void*));
static_assert(sizeof(PluginExtendedInfoStruct) == 40 && offsetof(PluginExtendedInfoStruct, description) == 8 &&
              offsetof(PluginExtendedInfoStruct, about) == 16 &&
              offsetof(PluginExtendedInfoStruct, freeFrameExtendedDataSize) == 24 &&
              offsetof(PluginExtendedInfoStruct, freeFrameExtendedDataBlock) == 32);
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, value) == 8);
static_assert(sizeof(ProcessFrameCopyStruct) == 24 && offsetof(ProcessFrameCopyStruct, ppInputFrames) == 8 &&
              offsetof(ProcessFrameCopyStruct, pOutputFrame) == 16);
#endif

// Reading and building words. Numbers and floats live in the low 32 bits; hosts may leave
// garbage above them, so only a pointer reads the whole word.
#ifdef ZOV_FF_32BIT
inline uint32_t ffNumber(FFMixed word) { return word; }
inline float ffFloat(FFMixed word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}
inline void* ffPointer(FFMixed word) { return reinterpret_cast<void*>(static_cast<uintptr_t>(word)); }
inline FFMixed ffFromNumber(uint32_t number) { return number; }
inline FFMixed ffFromFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline FFMixed ffFromPointer(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
#else
inline uint32_t ffNumber(FFMixed word) { return word.UIntValue; }
inline float ffFloat(FFMixed word) { return word.FloatValue; }
inline void* ffPointer(FFMixed word) { return word.PointerValue; }
inline FFMixed ffFromNumber(uint32_t number) {
  FFMixed word{};
  word.PointerValue = nullptr;
  word.UIntValue = number;
  return word;
}
inline FFMixed ffFromFloat(float value) {
  FFMixed word{};
  word.PointerValue = nullptr;
  word.FloatValue = value;
  return word;
}
inline FFMixed ffFromPointer(const void* pointer) {
  FFMixed word{};
  word.PointerValue = const_cast<void*>(pointer);
  return word;
}
#endif

extern "C" ZOV_FF_EXPORT FFMixed ZOV_FF_CALL plugMain(uint32_t functionCode, FFMixed param, FFMixed instanceID);
