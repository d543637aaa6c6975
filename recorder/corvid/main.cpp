// zovCorvid: the dialog without arguments; with them, the headless recorder, decided before any
// user-interface toolkit starts, so that no display is needed.
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "CorvidApp.h"
#include "Headless.h"
#include "zov/commandline/Program.h"

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // zovCorvid speaks for itself, in its lines and its dialog; FFmpeg's own log lines would bury them.
  av_log_set_level(AV_LOG_QUIET);
  if (argc > 1) return zov::corvid::runHeadless(argc, argv);
  if (!hasDisplay()) {
    std::fprintf(stderr,
                 "zovCorvid: no display to show the dialog on; to record without one, give --source (see zovCorvid "
                 "--help)\n");
    return zov::cli::kExitFailure;
  }
  return runCorvidDialog(argc, argv);
}
