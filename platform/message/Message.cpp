/*
 * Writes each caption and text to standard error as one line.
 */
#include "zov/platform/Message.h"

#include <cstdio>

namespace zov::platform {

void showMessage(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }

}  // namespace zov::platform
