// The recorder's one dialog: the recording format, Lock on a port, the output file and Record,
// over one recording session.
#pragma once

#include <wx/spinctrl.h>
#include <wx/tglbtn.h>
#include <wx/wx.h>

#include <functional>
#include <memory>
#include <optional>

#include "zov/recorder/Recording.h"

class CorvidDialog : public wxDialog {
 public:
  // Window ids of the controls; 10000 is the dialog itself.
  enum Id : wxWindowID {
    kDialogId = 10000,
    kDepthId = 10001,
    kOutputFileId = 10003,
    kBrowseId = 10004,
    kRecordId = 10005,
    kPortId = 10006,
    kWidthId = 10010,
    kHeightId = 10011,
    kAboutId = 10013,
    kLockId = 10014,
    kFpsId = 10015,
  };
  static constexpr int kStatusIntervalMs = 200;

  // Asks for the file to save to; none when the user cancels.
  using FileChooser = std::function<std::optional<wxString>(wxWindow* parent)>;

  CorvidDialog(wxWindow* parent, wxWindowID id = kDialogId, const wxString& caption = "Corvid",
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX);
  ~CorvidDialog() override;

  // Replaces the save-file dialog of Browse... (tests answer it without a person).
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // The session behind the dialog, for tests.
  zov::recorder::Recording& recording() { return *recording_; }

  void OnCloseWindow(wxCloseEvent& event);
  void OnLockClick(wxCommandEvent& event);
  void OnPortUpdated(wxSpinEvent& event);
  void OnPortTextUpdated(wxCommandEvent& event);
  void OnBrowseClick(wxCommandEvent& event);
  void OnRecordClick(wxCommandEvent& event);
  void OnAboutClick(wxCommandEvent& event);
  void OnStatusTimer(wxTimerEvent& event);

  // The save-file dialog Browse... shows unless a test replaced it.
  static std::optional<wxString> askForOutputFile(wxWindow* parent);

 private:
  void createControls();
  void lock();
  void unlock();
  void startRecording();
  // Ends the recording and gives the controls back; tells the user when writes failed.
  void stopRecording();
  void enableFormatControls(bool enable);
  void enableFileControls(bool enable);
  // Record may be pressed once locked with a file name in the first line of the text.
  void updateRecordEnabled();
  bool hasOutputFile() const;
  // What the recording in progress, or the last one, received, wrote and lost.
  void showCounts(const wxString& text);

  wxSpinCtrl* width_ = nullptr;
  wxSpinCtrl* height_ = nullptr;
  wxChoice* depth_ = nullptr;
  wxSpinCtrl* fps_ = nullptr;
  wxToggleButton* lock_ = nullptr;
  wxSpinCtrl* port_ = nullptr;
  wxStaticText* widthStatus_ = nullptr;
  wxStaticText* heightStatus_ = nullptr;
  wxStaticText* depthStatus_ = nullptr;
  wxStaticText* fpsStatus_ = nullptr;
  wxTextCtrl* outputFile_ = nullptr;
  wxButton* browse_ = nullptr;
  wxToggleButton* record_ = nullptr;
  wxButton* about_ = nullptr;
  wxStaticText* counts_ = nullptr;

  wxTimer statusTimer_;
  time_t lastSecond_ = 0;
  std::unique_ptr<zov::recorder::Recording> recording_;
  FileChooser fileChooser_ = askForOutputFile;

  wxDECLARE_EVENT_TABLE();
};
