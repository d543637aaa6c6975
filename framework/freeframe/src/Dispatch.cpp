// plugMain: routes each FreeFrame function code to the plug-in object or to an instance.
#include <atomic>
#include <new>

#include "zov/FreeFrame.h"
#include "zov/FreeFrameInstance.h"
#include "zov/FreeFramePlugin.h"
#include "zov/WorkerPool.h"

namespace {

// The library's one plug-in object, created at load.
FreeFramePlugin* thePlugin = nullptr;

// Deletes the plug-in object when the module is unloaded, so a host that loads it again leaks
// nothing; a call after that answers FF_FAIL.
struct PluginOwner {
  ~PluginOwner() {
    delete thePlugin;
    thePlugin = nullptr;
  }
} pluginOwner;

// Instances alive: the worker threads end with the last, on the host's thread.
std::atomic<uint32_t> liveInstances = 0;

constexpr const char* kInvalidName = "INVALID";
constexpr const char* kEmptyText = "";
constexpr uint32_t kLastCode = FF_GETIPUTSTATUS;

FFMixed fail() { return ffFromNumber(FF_FAIL); }

template <class Record>
const Record* record(FFMixed param) {
  return static_cast<const Record*>(ffPointer(param));
}

FFMixed dispatch(FreeFramePlugin& plugin, uint32_t code, FFMixed param, FFMixed instanceID) {
  auto* instance = static_cast<FreeFrameInstance*>(ffPointer(instanceID));
  switch (code) {
    case FF_GETINFO: return ffFromPointer(plugin.info());
    case FF_INITIALISE: return ffFromNumber(plugin.initialise());
    case FF_DEINITIALISE: return ffFromNumber(plugin.deInitialise());
    case FF_GETNUMPARAMETERS: return ffFromNumber(plugin.parameterCount());
    case FF_GETPARAMETERNAME: {
      const ParameterInfo* row = plugin.parameter(ffNumber(param));
      return ffFromPointer(row ? row->name : kInvalidName);
    }
    case FF_GETPARAMETERDEFAULT: {
      const ParameterInfo* row = plugin.parameter(ffNumber(param));
      return ffFromFloat(row ? row->defaultValue : 0.0f);
    }
    case FF_GETPARAMETERTYPE: {
      const ParameterInfo* row = plugin.parameter(ffNumber(param));
      return ffFromNumber(row ? row->type : uint32_t{FF_TYPE_STANDARD});
    }
    case FF_GETPLUGINCAPS: return ffFromNumber(plugin.getPluginCaps(ffNumber(param)));
    case FF_GETEXTENDEDINFO: return ffFromPointer(plugin.extendedInfo());
    case FF_GETIPUTSTATUS: return ffFromNumber(1);
    case FF_INSTANTIATE: {
      const auto* video = record<VideoInfoStruct>(param);
      // A frame without pixels has nothing to process: refused for every plug-in.
      if (!video || video->bitDepth > FF_DEPTH_32 || video->frameWidth == 0 || video->frameHeight == 0) return fail();
      FreeFrameInstance* created = plugin.instantiate(*video).release();
      if (!created) return fail();
      ++liveInstances;
      return ffFromPointer(created);
    }
    case FF_DEINSTANTIATE:
      if (!instance) return ffFromNumber(FF_SUCCESS);
      delete instance;
      if (--liveInstances == 0) endWorkerThreads();
      return ffFromNumber(FF_SUCCESS);
    default: break;
  }

  // Everything below is about one instance; a null identifier is a host's mistake, not a crash.
  if (!instance) return code == FF_GETPARAMETERDISPLAY ? ffFromPointer(kEmptyText) : fail();
  switch (code) {
    case FF_PROCESSFRAME: return ffFromNumber(instance->processFrame(ffPointer(param)));
    case FF_PROCESSFRAMECOPY: {
      const auto* frames = record<ProcessFrameCopyStruct>(param);
      return ffFromNumber(frames ? instance->processFrameCopy(*frames) : FF_FAIL);
    }
    case FF_GETPARAMETERDISPLAY: return ffFromPointer(instance->getParameterDisplay(ffNumber(param)));
    case FF_SETPARAMETER: {
      const auto* value = record<SetParameterStruct>(param);
      return ffFromNumber(value ? instance->setParameter(*value) : FF_FAIL);
    }
    case FF_GETPARAMETER: return instance->getParameter(ffNumber(param));
    default: return fail();
  }
}

}  // namespace

bool registerPlugin(FreeFramePlugin* (*create)()) {
  try {
    thePlugin = create();
  } catch (...) {
    thePlugin = nullptr;  // every call then answers FF_FAIL
  }
  return thePlugin != nullptr;
}

const FreeFramePlugin* registeredPlugin() { return thePlugin; }

extern "C" ZOV_FF_EXPORT FFMixed ZOV_FF_CALL plugMain(uint32_t functionCode, FFMixed param, FFMixed instanceID) {
  if (!thePlugin || functionCode > kLastCode) return fail();
  try {
    return dispatch(*thePlugin, functionCode, param, instanceID);
  } catch (...) {
    return fail();  // no exception may reach the host
  }
}
