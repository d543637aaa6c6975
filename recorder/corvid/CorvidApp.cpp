#include "CorvidApp.h"

#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "CompressorDialog.h"
#include "CorvidDialog.h"
#include "zov/AviFile.h"
#include "zov/platform/Message.h"

wxIMPLEMENT_APP_NO_MAIN(CorvidApp);

// The dialog takes no options: zovCorvid hands anything on its command line to the headless mode.
bool CorvidApp::OnInit() { return true; }

int CorvidApp::OnRun() {
  CorvidDialog dialog(nullptr, CorvidDialog::kDialogId, "Corvid", wxDefaultPosition, wxSize(400, 300));
  zov::platform::MessageHook previousHook = zov::platform::setMessageHook(showMessageBox);
  zov::avifile::setCompressorChooser(
      [&dialog](const zov::avifile::AVISTREAMINFOW& /*stream*/, const std::vector<zov::avifile::Compressor>& choices,
                zov::avifile::AVICOMPRESSOPTIONS& options) { return chooseCompressor(&dialog, choices, options); });
  dialog.ShowModal();
  zov::avifile::setCompressorChooser({});
  zov::platform::setMessageHook(std::move(previousHook));
  return 0;
}

int runCorvidDialog(int argc, char** argv) { return wxEntry(argc, argv); }

void showMessageBox(const std::string& caption, const std::string& text) {
  const wxString shownCaption = wxString::FromUTF8(caption);
  const wxString shownText = wxString::FromUTF8(text);
  if (wxThread::IsMain()) {
    wxMessageBox(shownText, shownCaption, wxOK | wxCENTRE);
    return;
  }
  // Windows belong to the interface thread; a worker that waited there could hold up the very
  // call (a timer kill, a stop) the interface thread is waiting in.
  if (wxTheApp)
    wxTheApp->CallAfter([shownCaption, shownText] { wxMessageBox(shownText, shownCaption, wxOK | wxCENTRE); });
}
