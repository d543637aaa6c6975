// The shared-memory sender of the sender library, under the name the tests have always used.
#pragma once

#include "zov/sender/SharedMemorySender.h"

namespace zov::test {

using zov::sender::SharedMemorySender;

}  // namespace zov::test
