// zovCorvid: the dialog without arguments; with them, the headless recorder, decided before any
// user-interface toolkit starts, so that no display is needed.
#include "CorvidApp.h"
#include "Headless.h"

int main(int argc, char** argv) {
  if (argc <= 1) return runCorvidDialog(argc, argv);
  return zov::corvid::runHeadless(argc, argv);
}
