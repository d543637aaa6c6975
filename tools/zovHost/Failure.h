// Something the user asked for that cannot be done: one line for them, exit status 2, as every
// zov command-line program reports it.
#pragma once

#include "zov/commandline/Program.h"

namespace zov::tool {

using Failure = zov::cli::Failure;

}  // namespace zov::tool
