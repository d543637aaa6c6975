// The recorder's dialog application: what zovCorvid runs when it is given no arguments.
#pragma once

// Runs the modal dialog until it closes; the program's exit status.
int runCorvidDialog(int argc, char** argv);
