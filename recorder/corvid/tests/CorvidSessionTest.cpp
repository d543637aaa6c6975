// A whole session of the dialog application, its window closed as a person closes it: runCorvidDialog
// must answer 0 (a wx application that gives up in OnInit would exit 255). Exits 0 when that holds.
#include <wx/wx.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "CorvidApp.h"
#include "CorvidDialog.h"

int main(int argc, char** argv) {
  std::atomic<bool> closed = false;
  std::atomic<bool> ended = false;
  // The session runs on this thread; another asks it, through its event queue, to close the dialog
  // once the dialog runs modally.
  std::thread closer([&] {
    while (!ended && !closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (closed || !wxTheApp) continue;
      wxTheApp->CallAfter([&] {
        for (wxWindow* window : wxTopLevelWindows) {
          auto* dialog = dynamic_cast<CorvidDialog*>(window);
          if (dialog && dialog->IsModal() && !closed) {
            closed = true;
            dialog->Close();
          }
        }
      });
    }
  });
  const int status = runCorvidDialog(argc, argv);
  ended = true;
  closer.join();
  if (!closed) {
    std::fprintf(stderr, "the dialog never ran\n");
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "a normal session ended with status %d\n", status);
    return 1;
  }
  return 0;
}
