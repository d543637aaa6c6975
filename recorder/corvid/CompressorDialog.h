// The compressor of a new recording, chosen by the user from the AVI layer's list.
#pragma once

#include <wx/window.h>

#include <vector>

#include "zov/AviFile.h"

// Shows the choices with the current compressor preselected and puts the chosen one into options;
// false when the user cancels.
bool chooseCompressor(wxWindow* parent, const std::vector<zov::avifile::Compressor>& choices,
                      zov::avifile::AVICOMPRESSOPTIONS& options);
