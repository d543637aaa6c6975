/*
 * Asks the user for one compressor in a modal list and writes only its handler code back into the
 * options; cancelling leaves them as they were.
 */
#include "CompressorDialog.h"

#include <wx/arrstr.h>
#include <wx/choicdlg.h>

bool chooseCompressor(wxWindow* parent, const std::vector<zov::avifile::Compressor>& choices,
                      zov::avifile::AVICOMPRESSOPTIONS& options) {
  // Nothing to choose: the writer reports the compressor it cannot make.
  if (choices.empty()) return true;
  wxArrayString names;
  // Stays 0, the first entry, when no handler matches. Names are added in the order of choices, so
  // the dialog's selection indexes choices directly.
  int preselected = 0;
  for (size_t i = 0; i < choices.size(); ++i) {
    names.Add(wxString::FromUTF8(choices[i].description));
    if (choices[i].handler == options.fccHandler) preselected = static_cast<int>(i);
  }
  wxSingleChoiceDialog dialog(parent, "Compressor for the recording:", "Video Compression", names);
  dialog.SetSelection(preselected);
  if (dialog.ShowModal() != wxID_OK) return false;
  options.fccHandler = choices[static_cast<size_t>(dialog.GetSelection())].handler;
  return true;
}
