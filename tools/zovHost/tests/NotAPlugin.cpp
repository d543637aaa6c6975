// A loadable module that is no FreeFrame plug-in: it exports a function, but not plugMain.
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 1; }
