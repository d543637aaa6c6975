// Everything a plug-in source needs: records, plug-in and instance bases, frame access and the
// shared pixel helpers.
#pragma once

#include "zov/DrawLine.h"
#include "zov/FrameBuffer.h"
#include "zov/FrameInstance.h"
#include "zov/FreeFrame.h"
#include "zov/FreeFrameInstance.h"
#include "zov/FreeFramePlugin.h"
#include "zov/Hue.h"
#include "zov/PixelFormat.h"
