// The recorder's dialog application: what zovCorvid runs when it is given no arguments.
#pragma once

#include <wx/app.h>

#include <string>

class CorvidApp : public wxApp {
 public:
  bool OnInit() override;
  // Runs the dialog modally; a closed dialog is a normal end of the session.
  int OnRun() override;
};

// Runs the modal dialog until it closes; the program's exit status: 0 after a normal session,
// non-zero when no display can be opened.
int runCorvidDialog(int argc, char** argv);

// The message boxes of recorder code while the dialog runs; safe from any thread.
void showMessageBox(const std::string& caption, const std::string& text);
