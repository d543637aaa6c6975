/*
 * Answers a request for the dialog with an error line and returns 1, whatever fputs returns.
 */
#include <cstdio>

#include "CorvidApp.h"

int runCorvidDialog(int, char**) {
  return std::fputs("zovCorvid: this build has no dialog; see zovCorvid --help\n", stderr), 1;
}
