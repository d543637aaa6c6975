/*
 * Builds the recorder's dialog and turns its clicks into calls on one Recording session. Pressing
 * Lock freezes the format and starts the session and the status timer; pressing Record then writes
 * to the chosen file. Lock is disabled while a recording runs, so the user has to stop the
 * recording before unlocking. The timer refreshes the status figures and also ends a recording
 * that reports itself done, by the same path as releasing Record. When the session refuses a call,
 * its message() is shown and the buttons tell the rest of the code what state it is in.
 */
#include "CorvidDialog.h"

#include <wx/filedlg.h>
#include <wx/statbox.h>

#include <ctime>
#include <string>

#include "zov/platform/Message.h"
#include "zov/recorder/StreamDecoder.h"

namespace {

using zov::recorder::Recording;
using zov::recorder::RecordingFormat;
using zov::recorder::RecordingTotals;

constexpr const char* kErrorCaption = "Corvid Error";
constexpr const char* kNotAvailable = "N/A";
constexpr const char* kNotRecording = "Not recording.";

// Message boxes take UTF-8, while the session reports its errors as wide strings.
std::string utf8(const std::wstring& text) { return wxString(text).utf8_string(); }

// A status figure: the number, or "N/A" while the sender has not announced one.
wxString statusText(uint32_t value) {
  return value == 0 ? wxString(kNotAvailable) : wxString::Format("%d", static_cast<int>(value));
}

// What a recording kept and lost, as the headless summary says it.
wxString countsText(const RecordingTotals& totals) {
  // The format expects unsigned long long for %llu, and uint64_t is a different type on some
  // platforms, so each figure is cast before it goes through the variable arguments.
  const auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
  // The twelve figures must stay in the order of the twelve placeholders, seven on the first line
  // and five on the second. Two swapped counters would still compile and be shown under each
  // other's names.
  wxString text = wxString::Format(
      "Received %llu, dropped %llu (%llu with missing rows, %llu bodies discarded, %llu datagrams lost, %llu "
      "refused, %llu idle connections)\n"
      "Written %llu, repeated %llu, skipped %llu (encoder behind), missed %llu, write failures %llu",
      n(totals.framesReceived), n(totals.framesDropped), n(totals.incompleteFrames), n(totals.bodiesDiscarded),
      n(totals.datagramsOverflowed), n(totals.framesRefused), n(totals.idleConnections), n(totals.framesWritten),
      n(totals.framesRepeated), n(totals.slotsSkipped), n(totals.slotsMissed), n(totals.writeFailures));
  if (!totals.transportWarning.empty()) text += "\n" + wxString::FromUTF8(totals.transportWarning);
  return text;
}

// Relabels only on a change, so a status tick does not lay the row out again for nothing.
void showText(wxStaticText* text, const wxString& label) {
  if (text->GetLabel() != label) text->SetLabel(label);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CorvidDialog, wxDialog)
  EVT_CLOSE(CorvidDialog::OnCloseWindow)
  EVT_TOGGLEBUTTON(CorvidDialog::kLockId, CorvidDialog::OnLockClick)
  EVT_SPINCTRL(CorvidDialog::kPortId, CorvidDialog::OnPortUpdated)
  EVT_TEXT(CorvidDialog::kPortId, CorvidDialog::OnPortTextUpdated)
  EVT_BUTTON(CorvidDialog::kBrowseId, CorvidDialog::OnBrowseClick)
  EVT_TOGGLEBUTTON(CorvidDialog::kRecordId, CorvidDialog::OnRecordClick)
  EVT_BUTTON(CorvidDialog::kAboutId, CorvidDialog::OnAboutClick)
  EVT_TIMER(wxID_ANY, CorvidDialog::OnStatusTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    CorvidDialog::CorvidDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style)
    : statusTimer_(this), recording_(std::make_unique<Recording>()) {
  // Set before Create(), while the window does not exist yet. The style keeps the dialog's command
  // events from travelling on to a parent window.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  wxDialog::Create(parent, id, caption, pos, size, style);
  // Escape would end the modal loop without the close checks; the dialog ends only through Close.
  SetEscapeId(wxID_NONE);
  // The controls come first because this call installs the sizer used next. Fit() then replaces
  // the size passed in, SetSizeHints() makes the fitted size the minimum, and Centre() needs the
  // final size.
  createControls();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Centre();
}

CorvidDialog::~CorvidDialog() {
  // A status tick dereferences recording_, so the timer stops before the session is destroyed.
  statusTimer_.Stop();
  // The session's own destructor stops a recording and unlocks.
  recording_.reset();
}

// The windows belong to their parents and the sizers to the dialog once attached, so the member
// pointers own nothing and are never deleted here.
void CorvidDialog::createControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  SetSizer(column);

  auto* formatBox = new wxStaticBoxSizer(wxVERTICAL, this, "1. Specify AVI output format");
  wxStaticBox* format = formatBox->GetStaticBox();
  column->Add(formatBox, 0, wxGROW | wxALL, 5);
  // Four columns and as many rows as needed. Cells fill in the order of the Add() calls, a label
  // and then its control, which puts Width and Height in the first row and Depth and FPS in the
  // second.
  auto* grid = new wxFlexGridSizer(0, 4, 0, 0);
  formatBox->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  const auto label = [&](wxWindow* box, wxSizer* sizer, const wxString& text) {
    // Right-aligned in the grid's cells; a row of a box sizer places its items side by side.
    const int across = dynamic_cast<wxFlexGridSizer*>(sizer) ? wxALIGN_RIGHT : 0;
    sizer->Add(new wxStaticText(box, wxID_STATIC, text), 0, across | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  };
  label(format, grid, "Width:");
  width_ = new wxSpinCtrl(format, kWidthId, "320", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 16, 1024, 320);
  grid->Add(width_, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  label(format, grid, "Height:");
  height_ = new wxSpinCtrl(format, kHeightId, "240", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 16, 768, 240);
  grid->Add(height_, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  label(format, grid, "Depth:");
  // The order matters because lock() passes on the selected index, not the text: 0 is 16 bit, 1 is
  // 24 bit and 2 is 32 bit. A new entry in front would shift the others.
  const wxString depths[] = {"16 bit", "24 bit", "32 bit"};
  depth_ = new wxChoice(format, kDepthId, wxDefaultPosition, wxDefaultSize, WXSIZEOF(depths), depths);
  depth_->SetStringSelection("32 bit");
  grid->Add(depth_, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  label(format, grid, "FPS:");
  fps_ = new wxSpinCtrl(format, kFpsId, "15", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 50, 15);
  grid->Add(fps_, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  lock_ = new wxToggleButton(format, kLockId, "Lock");
  lock_->SetValue(false);
  formatBox->Add(lock_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  auto* portBox = new wxStaticBoxSizer(wxVERTICAL, this, "2. Specify streaming receive port");
  wxStaticBox* portGroup = portBox->GetStaticBox();
  column->Add(portBox, 0, wxGROW | wxALL, 5);
  auto* portRow = new wxBoxSizer(wxHORIZONTAL);
  portBox->Add(portRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 0);
  label(portGroup, portRow, "Port:");
  // The range ends at 65534, so the cast to uint16_t in lock() loses nothing.
  port_ =
      new wxSpinCtrl(portGroup, kPortId, "30000", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 65534, 30000);
  portRow->Add(port_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
  portBox->Add(statusRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 0);
  // Adds a caption and its value side by side and returns the value's control, which the timer
  // relabels later. The window name tells these otherwise similar texts apart when a window is
  // looked up by name.
  const auto status = [&](const wxString& name, const wxString& value, const wxString& windowName) {
    label(portGroup, statusRow, name);
    auto* text = new wxStaticText(portGroup, wxID_STATIC, value, wxDefaultPosition, wxDefaultSize, 0, windowName);
    statusRow->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 5);
    return text;
  };
  widthStatus_ = status("Width:", kNotAvailable, "widthStatus");
  heightStatus_ = status("Height:", kNotAvailable, "heightStatus");
  depthStatus_ = status("Depth:", kNotAvailable, "depthStatus");
  fpsStatus_ = status("FPS:", "0", "fpsStatus");

  auto* fileBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "3. Set output file");
  wxStaticBox* fileGroup = fileBox->GetStaticBox();
  column->Add(fileBox, 0, wxGROW | wxALL, 5);
  label(fileGroup, fileBox, "Output File:");
  outputFile_ = new wxTextCtrl(fileGroup, kOutputFileId, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0);
  fileBox->Add(outputFile_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  browse_ = new wxButton(fileGroup, kBrowseId, "Browse...");
  fileBox->Add(browse_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  record_ = new wxToggleButton(this, kRecordId, "Record");
  record_->SetValue(false);
  // Record stays disabled until Lock is pressed and an output file is named; see
  // updateRecordEnabled().
  record_->Enable(false);
  buttons->Add(record_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  about_ = new wxButton(this, kAboutId, "About...");
  buttons->Add(about_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  counts_ = new wxStaticText(this, wxID_STATIC, kNotRecording, wxDefaultPosition, wxDefaultSize, 0, "recordingCounts");
  column->Add(counts_, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CorvidDialog::showCounts(const wxString& text) {
  if (counts_->GetLabel() == text) return;
  counts_->SetLabel(text);
  // The dialog grows to hold longer counts and never shrinks under the user's eyes.
  const wxSize needed = GetSizer()->ComputeFittingWindowSize(this);
  // Each dimension grows on its own. A 400 x 300 dialog whose contents need 450 x 280 becomes 450
  // x 300.
  if (needed.GetWidth() > GetSize().GetWidth() || needed.GetHeight() > GetSize().GetHeight()) {
    SetSize(needed.GetWidth() > GetSize().GetWidth() ? needed.GetWidth() : GetSize().GetWidth(),
            needed.GetHeight() > GetSize().GetHeight() ? needed.GetHeight() : GetSize().GetHeight());
  }
  // Needed even when the size stays the same, since the new text may have another width and must
  // be centred again.
  Layout();
}

void CorvidDialog::OnLockClick(wxCommandEvent& event) {
  if (event.IsChecked())
    lock();
  else
    unlock();
}

void CorvidDialog::lock() {
  // Frozen before the values are read, so the controls keep showing the format that was handed to
  // the session.
  enableFormatControls(false);
  updateRecordEnabled();
  const RecordingFormat format{width_->GetValue(), height_->GetValue(), depth_->GetSelection(), fps_->GetValue()};
  // On failure Lock stays pressed with nothing running, and the user is told why; releasing it undoes
  // what did run.
  if (!recording_->lock(format, kDecoderMemory, static_cast<uint16_t>(port_->GetValue()))) {
    zov::platform::showMessage(kErrorCaption, utf8(recording_->message()));
    return;
  }
  // Reached only after a successful lock, so a failed one leaves no timer running. Starting
  // lastSecond_ at the current second delays the first frame count until the clock moves on.
  statusTimer_.Start(kStatusIntervalMs, wxTIMER_CONTINUOUS);
  lastSecond_ = std::time(nullptr);
}

// Also runs when Lock is released after a failed lock(), with the timer never started; stopping an
// idle wxTimer does nothing.
void CorvidDialog::unlock() {
  recording_->unlock();
  statusTimer_.Stop();
  enableFormatControls(true);
  record_->Enable(false);
}

// A new port takes effect at the next Lock.
void CorvidDialog::OnPortUpdated(wxSpinEvent& /*event*/) {}
void CorvidDialog::OnPortTextUpdated(wxCommandEvent& /*event*/) {}

void CorvidDialog::OnBrowseClick(wxCommandEvent& /*event*/) {
  // A cancelled chooser returns no value, and the path already in the field stays.
  if (const std::optional<wxString> chosen = fileChooser_(this)) outputFile_->SetValue(*chosen);
  updateRecordEnabled();
}

std::optional<wxString> CorvidDialog::askForOutputFile(wxWindow* parent) {
  wxFileDialog dialog(parent, "Save AVI as...", wxEmptyString, wxEmptyString, "*.avi",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
  // Cancelling gives nullopt rather than an empty path, so the caller can tell it from a choice.
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return dialog.GetPath();
}

void CorvidDialog::OnRecordClick(wxCommandEvent& event) {
  if (event.IsChecked())
    startRecording();
  else
    stopRecording();
}

void CorvidDialog::startRecording() {
  lock_->Enable(false);
  enableFileControls(false);
  // Zero means the recording runs, and the controls disabled above stay so until stopRecording().
  // Any other result falls through to the lines that report the error and undo both steps.
  if (recording_->startRecording(outputFile_->GetValue().ToStdWstring()) == 0) return;
  zov::platform::showMessage(kErrorCaption, utf8(recording_->message()));
  // SetValue() raises no toggle event, so popping the button up does not lead to stopRecording().
  record_->SetValue(false);
  enableFileControls(true);
  lock_->Enable(true);
}

// Shared by the release of Record, the status timer and a forced close. The last two arrive with
// the button still down, which is why it is reset here.
void CorvidDialog::stopRecording() {
  const RecordingTotals totals = recording_->stopRecording();
  showCounts(countsText(totals));
  record_->SetValue(false);
  enableFileControls(true);
  lock_->Enable(true);
  const std::wstring failure = zov::recorder::writeFailureText(totals);
  // The message comes last because a modal box keeps handling timer events. By now Record is up,
  // so a tick that arrives meanwhile does not stop the recording a second time.
  if (!failure.empty()) zov::platform::showMessage(kErrorCaption, utf8(failure));
}

void CorvidDialog::OnAboutClick(wxCommandEvent& /*event*/) {
  zov::platform::showMessage("Message", "Corvid v1.0\n\nRecords a sender's frames to AVI; written by the zov team.");
}

void CorvidDialog::OnStatusTimer(wxTimerEvent& /*event*/) {
  const zov::recorder::SourceStatus source = recording_->sourceStatus();
  showText(widthStatus_, statusText(source.width));
  showText(heightStatus_, statusText(source.height));
  showText(depthStatus_, statusText(source.bitsPerPixel));
  const time_t now = std::time(nullptr);
  // The timer may tick several times within a second, but the frame count is taken only when the
  // wall clock shows a new one. Taking it at each tick would split one second's frames over
  // several figures.
  if (now != lastSecond_) {
    showText(fpsStatus_, wxString::Format("%d", static_cast<int>(recording_->takeFramesReceived())));
    lastSecond_ = now;
  }
  // These are running totals. If the check below ends the recording, stopRecording() replaces them
  // with the final ones.
  if (record_->GetValue()) showCounts(countsText(recording_->totals()));
  // A frame limit reached or a disk that stopped taking frames ends the recording as Record's release would.
  if (record_->GetValue() && recording_->recordingDone()) stopRecording();
}

void CorvidDialog::OnCloseWindow(wxCloseEvent& event) {
  if (record_->GetValue()) {
    // While recording, a close that may be refused is refused, and the user has to release Record
    // first. One that cannot be refused goes on to finish the file.
    if (event.CanVeto()) {
      event.Veto();
      return;
    }
    // The session ends regardless: stop first, so the file gets its index.
    stopRecording();
  }
  // A pressed Lock is the test, so this also runs after a lock() that failed. The timer stops
  // first, leaving no tick to query an unlocked session.
  if (lock_->GetValue()) {
    statusTimer_.Stop();
    recording_->unlock();
  }
  // A modal dialog has to return from ShowModal() to its caller, which may own it on the stack as
  // CorvidApp::OnRun() does. Destroy() deletes the object and suits only a modeless dialog.
  if (IsModal())
    EndModal(wxID_CANCEL);
  else
    Destroy();
}

void CorvidDialog::enableFormatControls(bool enable) {
  width_->Enable(enable);
  height_->Enable(enable);
  depth_->Enable(enable);
  fps_->Enable(enable);
}

void CorvidDialog::enableFileControls(bool enable) {
  // The port is grouped with the file controls, not the format ones, so it can still be edited
  // while locked and is fixed only during a recording.
  port_->Enable(enable);
  browse_->Enable(enable);
  outputFile_->Enable(enable);
}

void CorvidDialog::updateRecordEnabled() { record_->Enable(lock_->GetValue() && hasOutputFile()); }

bool CorvidDialog::hasOutputFile() const { return !outputFile_->GetLineText(0).empty(); }
