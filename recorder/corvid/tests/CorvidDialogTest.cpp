// The dialog on a virtual X server: its controls, the Lock and Record steps, the status line, the
// file it records and how it closes. Files are read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/choicdlg.h>
#include <wx/dcscreen.h>
#include <wx/statbox.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CompressorDialog.h"
#include "CorvidDialog.h"
#include "zov/AviFile.h"
#include "zov/platform/Message.h"
#include "zov/platform/SharedMemory.h"
#include "zov/recorder/SharedFrameBlock.h"
#include "zov/recorder/StreamDecoder.h"
#include "zov/test/Frame.h"
#include "zov/test/SharedMemorySender.h"
#include "zov/test/VideoProbe.h"

namespace fs = std::filesystem;
using zov::test::Frame;
using zov::test::SharedMemorySender;

namespace {

using zov::test::commandOutput;
using zov::test::probeVideo;

// Runs the event loop until done() holds; false when it still does not after a generous while.
bool waitFor(const std::function<bool()>& done) {
  // At least 30 seconds in all: 3000 rounds of 10 ms. The condition is tested before the first
  // wait, so one that already holds costs nothing, and once more after the last round, whose
  // events may have met it.
  for (int round = 0; round < 3000; ++round) {
    if (done()) return true;
    // Handles the events that are pending, timers and queued calls among them; this is what keeps
    // the dialog alive while no main loop runs.
    wxYield();
    wxMilliSleep(10);
  }
  return done();
}

// Lets the event loop run a few rounds, so windows get drawn.
void pump(int rounds) {
  // For waits that have no condition to test, such as drawing. Each round takes at least 10 ms.
  for (int round = 0; round < rounds; ++round) {
    wxYield();
    wxMilliSleep(10);
  }
}

// The first frame ffmpeg decodes, as 32-bit pixels in picture order (top row first).
std::vector<uint8_t> firstFrame(const fs::path& file) {
  // The raw file lies beside the video, so TearDown removes it with the test's folder.
  const fs::path raw = file.string() + ".bgra";
  const std::string command = "ffmpeg -v error -nostdin -i '" + file.string() +
                              "' -frames:v 1 -f rawvideo -pix_fmt bgra -y '" + raw.string() + "'";
  // An empty result makes decodesAs fail with "decoded 0 bytes" instead of ending the test run.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A decoded picture against a 32-bit frame whose first row in memory is the picture's bottom row.
::testing::AssertionResult decodesAs(const std::vector<uint8_t>& decoded, const Frame& sent) {
  const uint32_t width = sent.width(), height = sent.height();
  // The size has to match before the loop, which indexes the bytes without further checks.
  if (decoded.size() != size_t{width} * height * 4)
    return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes";
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Turns the picture upside down for the comparison: with 48 rows, picture row 0 is compared
      // with row 47 of the frame.
      const ffPixel expected = sent.pixel(x, height - 1 - y);
      const uint8_t* got = &decoded[(size_t{y} * width + x) * 4];
      // The bytes come as blue, green, red and alpha; the fourth is left out of the comparison.
      if (got[0] != expected.blue || got[1] != expected.green || got[2] != expected.red)
        return ::testing::AssertionFailure() << "differs at picture (" << x << ", " << y << "): sent " << expected;
    }
  }
  return ::testing::AssertionSuccess();
}

// A sender on a channel whose port the dialog's Port control can hold.
std::unique_ptr<SharedMemorySender> senderOnDialogPort(const VideoInfoStruct& format) {
  // The Port control ends at 65534, so a sender that lands on a higher port is dropped and another
  // one is made.
  for (;;) {
    auto sender = std::make_unique<SharedMemorySender>(format, 2);
    if (channelOfPort(sender->channel()) <= 65534) return sender;
  }
}

uint16_t portOf(const SharedMemorySender& sender) { return channelOfPort(sender.channel()); }

// A port no block is served on.
uint16_t portWithoutSender() {
  // Draws random channels until one has no shared-memory block under its name and a port within
  // the control's range.
  for (;;) {
    const uint16_t channel = SharedMemorySender::randomChannel();
    if (channelOfPort(channel) <= 65534 && !zov::platform::SharedMemory::open(SharedFrameBlock::name(channel)))
      return channelOfPort(channel);
  }
}

// One message as the hook of the fixture received it. The comparison and the output operator let
// whole lists of messages stand in EXPECT_EQ.
struct Shown {
  std::string caption;
  std::string text;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) { return out << shown.caption << ": " << shown.text; }

// Gives each test a fresh dialog and a folder of its own. Messages are collected in shown_ instead
// of waiting for a person, and Browse... is answered from chosenFile_. Most tests send the events
// of the controls themselves, so a handler has finished when toggle or click returns; only
// clickWithMouse goes through the real pointer.
class CorvidDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps test programs that run side by side apart, the counter the tests within
    // one process.
    folder_ =
        fs::temp_directory_path() / ("zov-corvid-dialog-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(folder_);
    // The hook is shared by the whole process, so the one before is kept for TearDown to put back.
    previousHook_ = zov::platform::setMessageHook([this](const std::string& caption, const std::string& text) {
      shown_.push_back({caption, text});
    });
    // Uncompressed frames come back from the file unchanged, which the exact comparison in
    // decodesAs needs.
    zov::avifile::setCompressorSetting("uncompressed");
    dialog_ = new CorvidDialog(nullptr);
    // chosenFile_ is read at the time of the click, so a test may change the answer between two
    // clicks; an empty one acts as a cancelled dialog.
    dialog_->setFileChooser([this](wxWindow*) { return chosenFile_; });
  }

  void TearDown() override {
    // A dialog already scheduled for destruction is deleted by the event loop, and deleting it
    // here as well would free it twice. The weak reference turns null when it is gone, which the
    // next line waits for.
    if (dialog_ && !wxTheApp->IsScheduledForDestruction(dialog_.get())) delete dialog_.get();
    waitFor([this] { return !dialog_; });
    // The chooser a test installs refers to this fixture, so it must not outlive it. The same
    // holds for the message hook below.
    zov::avifile::setCompressorChooser({});
    zov::avifile::setCompressorSetting("");
    zov::platform::setMessageHook(std::move(previousHook_));
    fs::remove_all(folder_);
  }

  void show() {
    dialog_->Show();
    ASSERT_TRUE(waitFor([this] { return dialog_->IsShownOnScreen(); }));
  }

  // Null when no window has the id or it is of another type, which is why the tests assert the
  // result where the type matters.
  template <class Control>
  Control* control(wxWindowID id) {
    return dynamic_cast<Control*>(dialog_->FindWindow(id));
  }
  wxToggleButton* lockButton() { return control<wxToggleButton>(CorvidDialog::kLockId); }
  wxToggleButton* recordButton() { return control<wxToggleButton>(CorvidDialog::kRecordId); }
  // The status texts are looked up by window name instead of id; name must be that of an existing
  // window.
  wxString status(const char* name) { return wxWindow::FindWindowByName(name, dialog_.get())->GetLabel(); }

  // A press as the toggle reports it to its handler.
  void toggle(wxWindowID id, bool pressed) {
    // SetValue changes the button but sends no event, so the handler is reached with an event made
    // by hand. The value is set first, so the button and the event agree when the handler runs.
    wxToggleButton* button = control<wxToggleButton>(id);
    button->SetValue(pressed);
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, id);
    event.SetEventObject(button);
    event.SetInt(pressed ? 1 : 0);
    button->ProcessWindowEvent(event);
  }
  void click(wxWindowID id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog_->FindWindow(id));
    dialog_->FindWindow(id)->ProcessWindowEvent(event);
  }
  void lockOn(uint16_t port) {
    // The port has to be in place before the press, because locking starts on the port shown.
    control<wxSpinCtrl>(CorvidDialog::kPortId)->SetValue(port);
    toggle(CorvidDialog::kLockId, true);
  }
  void browseTo(const fs::path& file) {
    chosenFile_ = wxString(file.string());
    click(CorvidDialog::kBrowseId);
  }
  // The format controls the dialog records with, as a user sets them.
  void setFormat(int width, int height, int depthSelection) {
    control<wxSpinCtrl>(CorvidDialog::kWidthId)->SetValue(width);
    control<wxSpinCtrl>(CorvidDialog::kHeightId)->SetValue(height);
    // An index into the list, not a number of bits: 0 is 16 bit, 1 is 24 bit and 2 is 32 bit.
    control<wxChoice>(CorvidDialog::kDepthId)->SetSelection(depthSelection);
  }
  bool writtenAtLeast(uint64_t frames) { return dialog_->recording().totals().framesWritten >= frames; }

  // Moves the pointer over window and clicks there, as a person does.
  static void clickWithMouse(wxWindow* window) {
    // Moves the real pointer, so the window must be on screen. The click arrives later as an
    // event, and callers have to wait for its effect.
    wxUIActionSimulator person;
    person.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
    // Lets the movement be handled first, so the press meets a button that knows the pointer is
    // over it.
    wxYield();
    person.MouseClick();
  }

  // Once the compressor chooser is on screen, picks the entry named pick (if any) and clicks button.
  void answerChooserWhenShown(wxWindowID button, const wxString& pick) {
    // Must be called before the press on Record, because that press does not return until the
    // modal chooser is answered. While no chooser is visible the method queues itself again, and
    // the chooser's own event loop runs the later rounds.
    wxSingleChoiceDialog* chooser = nullptr;
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* found = dynamic_cast<wxSingleChoiceDialog*>(window); found && found->IsShownOnScreen()) chooser = found;
    if (!chooser) {
      dialog_->CallAfter([this, button, pick] { answerChooserWhenShown(button, pick); });
      return;
    }
    if (!pick.empty()) {
      // The list is found by its type among the children. The selection is then set on the chooser
      // itself, which is what answers the choice.
      for (wxWindow* child : chooser->GetChildren())
        if (auto* list = dynamic_cast<wxListBox*>(child)) chooser->SetSelection(list->FindString(pick));
    }
    // Gives the chooser time to be laid out and drawn before the pointer goes to its button.
    pump(5);
    clickWithMouse(chooser->FindWindow(button));
  }

  // Shows the dialog modally and runs script inside its modal loop; answers ShowModal's result.
  int runModal(std::function<void()> script) {
    // Queued before ShowModal, so it runs as soon as the modal loop handles events. The answer
    // wxID_ABORT thus tells that the script ended with the dialog still open.
    dialog_->CallAfter([this, script] {
      script();
      // A script that stopped early must not leave the test waiting in the loop.
      if (dialog_->IsModal()) dialog_->EndModal(wxID_ABORT);
    });
    return dialog_->ShowModal();
  }

  fs::path folder_;
  zov::platform::MessageHook previousHook_;
  std::vector<Shown> shown_;
  // Turns null when the dialog is destroyed, whether by TearDown or by the event loop.
  wxWeakRef<CorvidDialog> dialog_;
  std::optional<wxString> chosenFile_;
};

TEST_F(CorvidDialogTest, ControlsHaveTheirIdsLabelsRangesAndInitialValues) {
  show();
  // The ids are written as numbers here and below, so a changed value in the dialog's enum fails
  // the test instead of passing along with it.
  EXPECT_EQ(dialog_->GetId(), 10000);
  EXPECT_EQ(dialog_->GetTitle(), "Corvid");
  EXPECT_TRUE(dialog_->HasFlag(wxCAPTION) && dialog_->HasFlag(wxSYSTEM_MENU) && dialog_->HasFlag(wxCLOSE_BOX) &&
              dialog_->HasFlag(wxMINIMIZE_BOX));
  EXPECT_TRUE(dialog_->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));

  struct Spin {
    wxWindowID id;
    int min, max, initial;
  };
  // Id, smallest value, largest value and initial value of each control.
  for (const Spin& spin :
       {Spin{10010, 16, 1024, 320}, Spin{10011, 16, 768, 240}, Spin{10015, 1, 50, 15}, Spin{10006, 1, 65534, 30000}}) {
    SCOPED_TRACE(spin.id);
    // The local variable hides the fixture's method of the same name, so the call needs this->.
    auto* control = this->control<wxSpinCtrl>(spin.id);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->GetMin(), spin.min);
    EXPECT_EQ(control->GetMax(), spin.max);
    EXPECT_EQ(control->GetValue(), spin.initial);
    EXPECT_TRUE(control->HasFlag(wxSP_ARROW_KEYS));
    EXPECT_TRUE(control->IsEnabled());
  }
  auto* depth = control<wxChoice>(10001);
  ASSERT_TRUE(depth);
  const wxArrayString depths = depth->GetStrings();
  EXPECT_EQ(std::vector<wxString>(depths.begin(), depths.end()), (std::vector<wxString>{"16 bit", "24 bit", "32 bit"}));
  EXPECT_EQ(depth->GetSelection(), 2);

  struct Button {
    wxWindowID id;
    const char* label;
    bool enabled;
  };
  // Record alone starts disabled, as nothing is locked and no file is named.
  for (const Button& button : {Button{10014, "Lock", true}, Button{10005, "Record", false},
                               Button{10004, "Browse...", true}, Button{10013, "About...", true}}) {
    SCOPED_TRACE(button.label);
    wxWindow* window = dialog_->FindWindow(button.id);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->GetLabel(), button.label);
    EXPECT_EQ(window->IsEnabled(), button.enabled);
    if (auto* toggle = dynamic_cast<wxToggleButton*>(window)) {
      EXPECT_FALSE(toggle->GetValue()) << "released";
    }
  }
  EXPECT_TRUE(lockButton() && recordButton()) << "Lock and Record are toggles";
  auto* file = control<wxTextCtrl>(10003);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsEmpty());
  EXPECT_EQ(file->GetSize().GetWidth(), 200);

  // Every static text and group box in order: the labels, then the status line as it starts.
  std::vector<wxString> texts, boxes;
  // Walks the window tree in depth, noting each child before its own children, so the two lists
  // also pin down the order and not just the presence of the texts.
  const std::function<void(wxWindow*)> collect = [&](wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
      if (auto* box = dynamic_cast<wxStaticBox*>(child)) {
        boxes.push_back(box->GetLabel());
      } else if (auto* text = dynamic_cast<wxStaticText*>(child)) {
        texts.push_back(text->GetLabel());
      }
      collect(child);
    }
  };
  collect(dialog_.get());
  EXPECT_EQ(boxes, (std::vector<wxString>{"1. Specify AVI output format", "2. Specify streaming receive port",
                                          "3. Set output file"}));
  EXPECT_EQ(texts, (std::vector<wxString>{"Width:", "Height:", "Depth:", "FPS:", "Port:", "Width:", "N/A", "Height:",
                                          "N/A", "Depth:", "N/A", "FPS:", "0", "Output File:", "Not recording."}));

  // The layout: Width and Height on the first grid row, Depth and FPS below; then Lock, the port,
  // the file row, and Record beside About... last.
  const auto rect = [&](wxWindowID id) { return dialog_->FindWindow(id)->GetScreenRect(); };
  // The middle of a has to lie within the height of b, so controls of unequal height still count
  // as one row; a must also end to the left of where b starts.
  const auto sameRow = [&](wxWindowID a, wxWindowID b) {
    const int middle = rect(a).GetTop() + rect(a).GetHeight() / 2;
    return rect(a).GetRight() < rect(b).GetLeft() && middle >= rect(b).GetTop() && middle <= rect(b).GetBottom();
  };
  // Strict: the two may not overlap by even one pixel row.
  const auto above = [&](wxWindowID a, wxWindowID b) { return rect(a).GetBottom() < rect(b).GetTop(); };
  EXPECT_TRUE(sameRow(10010, 10011)) << "Width, then Height";
  EXPECT_TRUE(sameRow(10001, 10015)) << "Depth, then FPS";
  EXPECT_TRUE(above(10010, 10001) && above(10001, 10014) && above(10014, 10006) && above(10006, 10003) &&
              above(10003, 10005))
      << "grid, Lock, Port, file row, buttons from top to bottom";
  EXPECT_TRUE(sameRow(10003, 10004)) << "the file text, then Browse...";
  EXPECT_TRUE(sameRow(10005, 10013)) << "Record, then About...";

  // For people reviewing the dialog: a picture of it when asked for.
  if (const char* picture = std::getenv("ZOV_CORVID_SCREENSHOT")) {
    // The picture is copied from the screen itself, so the dialog must have been drawn by then; 50
    // rounds give it at least half a second.
    pump(50);
    wxScreenDC screen;
    const wxRect area = dialog_->GetScreenRect();
    wxBitmap bitmap(area.GetWidth(), area.GetHeight());
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, area.GetWidth(), area.GetHeight(), &screen, area.GetX(), area.GetY());
    // The bitmap has to be released from the drawing context before it can be saved.
    memory.SelectObject(wxNullBitmap);
    // wxWidgets writes PNG only after its handler is registered, and it takes ownership of the
    // handler.
    wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(bitmap.SaveFile(picture, wxBITMAP_TYPE_PNG));
  }
}

TEST_F(CorvidDialogTest, LockDisablesTheFormatControlsUntilReleased) {
  show();
  const std::vector<wxWindowID> format = {10010, 10011, 10001, 10015};
  // Lock itself, the port, the file text, Browse... and About... stay usable while locked. Record
  // is in neither list, because it also depends on the file name.
  const std::vector<wxWindowID> others = {10014, 10006, 10003, 10004, 10013};
  lockOn(portWithoutSender());
  for (wxWindowID id : format) EXPECT_FALSE(dialog_->FindWindow(id)->IsEnabled()) << id;
  for (wxWindowID id : others) EXPECT_TRUE(dialog_->FindWindow(id)->IsEnabled()) << id;
  EXPECT_TRUE(dialog_->recording().isLocked());

  toggle(CorvidDialog::kLockId, false);
  for (wxWindowID id : format) EXPECT_TRUE(dialog_->FindWindow(id)->IsEnabled()) << id;
  EXPECT_FALSE(dialog_->recording().isLocked());
}

TEST_F(CorvidDialogTest, RecordIsEnabledOnlyWhenLockedWithAFileName) {
  show();
  auto* file = control<wxTextCtrl>(CorvidDialog::kOutputFileId);
  const uint16_t port = portWithoutSender();
  const auto recordEnabled = [&] { return recordButton()->IsEnabled(); };

  browseTo(folder_ / "early.avi");
  EXPECT_FALSE(recordEnabled()) << "a file alone, not locked";
  EXPECT_EQ(file->GetValue(), (folder_ / "early.avi").string());
  // Emptied again, so the lock below starts without a name.
  file->Clear();

  lockOn(port);
  EXPECT_FALSE(recordEnabled()) << "locked with no file name";
  // Record is not re-evaluated for each change of the text; it takes a choice in Browse... or a
  // press of Lock, as the steps below show.
  file->SetValue("typed.avi");
  EXPECT_FALSE(recordEnabled()) << "typing does not enable Record";
  file->Clear();
  chosenFile_.reset();
  click(CorvidDialog::kBrowseId);
  EXPECT_FALSE(recordEnabled()) << "Browse... cancelled with the text empty";
  browseTo(folder_ / "chosen.avi");
  EXPECT_TRUE(recordEnabled()) << "a file chosen while locked";

  // Releasing turns Record off although the chosen name is still in the text.
  toggle(CorvidDialog::kLockId, false);
  EXPECT_FALSE(recordEnabled()) << "released";
  file->SetValue("typed.avi");
  lockOn(port);
  EXPECT_TRUE(recordEnabled()) << "locked again with a name in the text";
}

TEST_F(CorvidDialogTest, StatusLineShowsTheSenderOrNA) {
  show();
  int statusTicks = 0;
  // A handler bound this way runs before the dialog's event table; Skip passes the tick on,
  // without which the dialog would not update its status.
  dialog_->Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
    ++statusTicks;
    event.Skip();
  });
  // More than a second of status ticks, so the frames-per-second figure was refreshed too.
  lockOn(portWithoutSender());
  // Seven ticks of 200 ms are 1.4 seconds, enough to cross the one-second refresh of the rate.
  ASSERT_TRUE(waitFor([&] { return statusTicks >= 7; }));
  EXPECT_EQ(status("widthStatus"), "N/A");
  EXPECT_EQ(status("heightStatus"), "N/A");
  EXPECT_EQ(status("depthStatus"), "N/A");
  EXPECT_EQ(status("fpsStatus"), "0");
  toggle(CorvidDialog::kLockId, false);

  // Depth code 1 is 24 bit, the figure expected in the status below.
  auto sender = senderOnDialogPort({64, 48, 1, 0});
  const Frame frame = Frame::random(64, 48, 1, 7);
  lockOn(portOf(*sender));
  EXPECT_TRUE(waitFor([&] {
    // A frame is sent in every round, because a single one would count in one second only and the
    // rate might be back at 0 when it is read.
    sender->send(frame.data(), frame.size());
    return status("widthStatus") == "64" && status("heightStatus") == "48" && status("depthStatus") == "24" &&
           status("fpsStatus") != "0";
  })) << status("widthStatus")
      << " " << status("heightStatus") << " " << status("depthStatus") << " " << status("fpsStatus");
  // The lock shows in the sender's block as one reader, and the release takes it away again.
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 1u);
  toggle(CorvidDialog::kLockId, false);
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u) << "release leaves the block";
}

TEST_F(CorvidDialogTest, ClicksOnLockAsAPersonWould) {
  show();
  control<wxSpinCtrl>(CorvidDialog::kPortId)->SetValue(portWithoutSender());
  clickWithMouse(lockButton());
  // The click travels through the X server, so each effect is waited for instead of being tested
  // at once.
  EXPECT_TRUE(waitFor([&] { return lockButton()->GetValue(); })) << "the click pressed Lock";
  EXPECT_TRUE(waitFor([&] { return !control<wxSpinCtrl>(CorvidDialog::kWidthId)->IsEnabled(); }));
  EXPECT_TRUE(dialog_->recording().isLocked());

  clickWithMouse(lockButton());
  EXPECT_TRUE(waitFor([&] { return !lockButton()->GetValue(); })) << "a second click released it";
  EXPECT_TRUE(waitFor([&] { return !dialog_->recording().isLocked(); }));
  EXPECT_TRUE(control<wxSpinCtrl>(CorvidDialog::kWidthId)->IsEnabled());
}

TEST_F(CorvidDialogTest, RecordWritesTheSentFrame) {
  show();
  auto sender = senderOnDialogPort({64, 48, 2, 0});
  const Frame frame = Frame::random(64, 48, 2, 11);
  setFormat(64, 48, 2);
  lockOn(portOf(*sender));
  ASSERT_TRUE(sender->send(frame.data(), frame.size()));
  // Recording starts only after the receiver has emptied the slot; otherwise the file could open
  // with a black frame and the comparison of its first frame would fail.
  ASSERT_TRUE(waitFor([&] { return !sender->slotFull(0); })) << "the receiver took the frame";
  const fs::path file = folder_ / "clip.avi";
  browseTo(file);

  toggle(CorvidDialog::kRecordId, true);
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(shown_.empty()) << shown_.front();
  EXPECT_TRUE(dialog_->recording().isRecording());
  // Lock, Port, Browse... and the file text: neither the source nor the file may change during a
  // recording.
  for (wxWindowID id : {10014, 10006, 10004, 10003}) EXPECT_FALSE(dialog_->FindWindow(id)->IsEnabled()) << id;
  // Three frames from a single one sent guarantee at least two repeats, which is checked further
  // down.
  ASSERT_TRUE(waitFor([&] { return writtenAtLeast(3); }));
  toggle(CorvidDialog::kRecordId, false);
  EXPECT_FALSE(dialog_->recording().isRecording());
  for (wxWindowID id : {10014, 10006, 10004, 10003}) EXPECT_TRUE(dialog_->FindWindow(id)->IsEnabled()) << id;
  EXPECT_TRUE(recordButton()->IsEnabled()) << "still locked with a file";
  EXPECT_TRUE(shown_.empty()) << shown_.front();
  // The counts of the take stay in view, as the headless summary gives them.
  const zov::recorder::RecordingTotals totals = dialog_->recording().totals();
  EXPECT_EQ(status("recordingCounts"),
            wxString::Format("Received %llu, dropped 0 (0 with missing rows, 0 bodies discarded, 0 datagrams lost, 0 "
                             "refused, 0 idle connections)\n"
                             "Written %llu, repeated %llu, skipped 0 (encoder behind), missed %llu, write failures 0",
                             static_cast<unsigned long long>(totals.framesReceived),
                             static_cast<unsigned long long>(totals.framesWritten),
                             static_cast<unsigned long long>(totals.framesRepeated),
                             static_cast<unsigned long long>(totals.slotsMissed)));
  EXPECT_GE(totals.framesRepeated, 2u) << "one frame sent, the later slots repeat it";

  const auto found = probeVideo(file);
  // The guard turns a missing entry into a failed comparison, where at() alone would throw.
  EXPECT_EQ(found.count("width") ? found.at("width") : "", "64");
  EXPECT_EQ(found.count("height") ? found.at("height") : "", "48");
  EXPECT_TRUE(decodesAs(firstFrame(file), frame));
}

// The chooser the application installs, answered by clicking its buttons.
TEST_F(CorvidDialogTest, CompressorChooserPicksOrCancels) {
  show();
  // Puts the application's real chooser window in place for this test.
  zov::avifile::setCompressorChooser(
      [this](const zov::avifile::AVISTREAMINFOW&, const std::vector<zov::avifile::Compressor>& choices,
             zov::avifile::AVICOMPRESSOPTIONS& options) { return chooseCompressor(dialog_.get(), choices, options); });
  lockOn(portWithoutSender());
  browseTo(folder_ / "chosen.avi");

  // Queued first, since toggle returns only after the chooser has been closed.
  answerChooserWhenShown(wxID_CANCEL, "");
  toggle(CorvidDialog::kRecordId, true);
  // Cancelling is no error of the session, so its message still reads "Ok", and that is what the
  // user is shown.
  EXPECT_EQ(shown_, (std::vector<Shown>{{"Corvid Error", "Ok"}}));
  EXPECT_FALSE(recordButton()->GetValue()) << "Record released";
  EXPECT_FALSE(dialog_->recording().isRecording());
  for (wxWindowID id : {10014, 10006, 10004, 10003}) EXPECT_TRUE(dialog_->FindWindow(id)->IsEnabled()) << id;
  EXPECT_TRUE(lockButton()->GetValue()) << "still locked";

  shown_.clear();
  // The same lock and file name serve for a second attempt, which shows that the cancelled one
  // left the dialog usable.
  answerChooserWhenShown(wxID_OK, "FFV1 (lossless)");
  toggle(CorvidDialog::kRecordId, true);
  EXPECT_TRUE(shown_.empty()) << shown_.front();
  ASSERT_TRUE(dialog_->recording().isRecording());
  // On a slow machine slots may be missed instead of written; either count shows that the
  // recording has moved on.
  ASSERT_TRUE(waitFor([&] { return writtenAtLeast(2) || dialog_->recording().totals().slotsMissed >= 2; }));
  toggle(CorvidDialog::kRecordId, false);
  const auto found = probeVideo(folder_ / "chosen.avi");
  EXPECT_EQ(found.count("codec_name") ? found.at("codec_name") : "", "ffv1");
}

// A disk that stops taking frames: the status timer ends the recording as releasing Record would, and
// says how many frames were lost.
TEST_F(CorvidDialogTest, FailingWritesEndTheRecordingWithAMessage) {
  show();
  auto sender = senderOnDialogPort({32, 32, 2, 0});
  const Frame frame = Frame::random(32, 32, 2, 5);
  setFormat(32, 32, 2);
  lockOn(portOf(*sender));
  ASSERT_TRUE(sender->send(frame.data(), frame.size()));
  const fs::path file = folder_ / "full-disk.avi";
  browseTo(file);
  // Replaces the writing of each frame by a step that fails, in place of a disk that is really
  // full.
  dialog_->recording().setFrameWriter([](const uint8_t*) { return zov::avifile::AVIERR_FILEWRITE; });

  toggle(CorvidDialog::kRecordId, true);
  ASSERT_TRUE(dialog_->recording().isRecording());
  // Nobody releases the button here; it comes up when a status tick finds the failure and stops
  // the recording.
  ASSERT_TRUE(waitFor([&] { return !recordButton()->GetValue(); })) << "the recording ended by itself";
  EXPECT_FALSE(dialog_->recording().isRecording());
  for (wxWindowID id : {10014, 10006, 10004, 10003}) EXPECT_TRUE(dialog_->FindWindow(id)->IsEnabled()) << id;
  // Exactly one message, however many frames failed before the tick.
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, "Corvid Error");
  EXPECT_NE(shown_[0].text.find("could not be written to " + file.string()), std::string::npos) << shown_[0];
}

TEST_F(CorvidDialogTest, AboutShowsTheVersionAndACredit) {
  // The dialog is not shown for this; the event reaches the handler all the same, and the hook
  // takes the message.
  click(CorvidDialog::kAboutId);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].caption, "Message");
  // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
  EXPECT_EQ(shown_[0].text.rfind("Corvid v1.0\n\n", 0), 0u) << shown_[0].text;
  EXPECT_GT(shown_[0].text.size(), std::string("Corvid v1.0\n\n").size()) << "a credit line follows";
}

TEST_F(CorvidDialogTest, CloseIsRefusedWhileRecordingThenEndsTheModalLoop) {
  const fs::path file = folder_ / "closing.avi";
  bool refused = false;
  const int result = runModal([&] {
    lockOn(portWithoutSender());
    browseTo(file);
    toggle(CorvidDialog::kRecordId, true);
    // A failed assertion leaves only the script; runModal then ends the loop, so the test does not
    // hang.
    ASSERT_TRUE(dialog_->recording().isRecording());
    // Close asks with an event that the dialog may veto, and during a recording it does.
    dialog_->Close();
    // Gathered inside the loop, because the release and the second Close below change all three.
    refused = dialog_->IsModal() && dialog_->recording().isRecording() && recordButton()->GetValue();
    toggle(CorvidDialog::kRecordId, false);
    dialog_->Close();
  });
  EXPECT_TRUE(refused) << "the dialog stayed open and kept recording";
  // Tells a real close from a script that ended with the dialog still open, which gives
  // wxID_ABORT.
  EXPECT_EQ(result, wxID_CANCEL) << "Close ended the modal loop";
  // Closing unlocks the session too, though Lock was not released.
  EXPECT_FALSE(dialog_->recording().isLocked());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(shown_.empty()) << shown_.front();
}

TEST_F(CorvidDialogTest, ClosingWhileLockedLeavesTheSendersBlock) {
  auto sender = senderOnDialogPort({32, 32, 2, 0});
  uint32_t readersWhileLocked = 0;
  const int result = runModal([&] {
    lockOn(portOf(*sender));
    // Copied while the lock holds, since the count is back at 0 when runModal returns.
    readersWhileLocked = sender->header(SharedFrameBlock::kReaderCount);
    dialog_->Close();
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_EQ(readersWhileLocked, 1u);
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u);
  EXPECT_FALSE(dialog_->recording().isLocked());
}

// A session that ends (logout) cannot be refused: the recording stops first, so the file is whole.
TEST_F(CorvidDialogTest, ACloseThatCannotBeRefusedFinishesTheRecording) {
  auto sender = senderOnDialogPort({32, 32, 2, 0});
  const Frame frame = Frame::random(32, 32, 2, 3);
  const fs::path file = folder_ / "session-end.avi";
  const int result = runModal([&] {
    setFormat(32, 32, 2);
    lockOn(portOf(*sender));
    sender->send(frame.data(), frame.size());
    browseTo(file);
    toggle(CorvidDialog::kRecordId, true);
    // Waits inside the modal loop, so at least two frames are in the file before the close
    // arrives.
    ASSERT_TRUE(waitFor([&] { return writtenAtLeast(2); }));
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog_->GetId());
    close.SetEventObject(dialog_.get());
    // Marks the event as one that has to be obeyed, unlike the Close() of the tests above.
    close.SetCanVeto(false);
    dialog_->ProcessWindowEvent(close);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_FALSE(dialog_->recording().isRecording());
  EXPECT_EQ(sender->header(SharedFrameBlock::kReaderCount), 0u);
  // A readable file with its frames counted shows that the recording was finished properly before
  // the dialog closed.
  const auto found = probeVideo(file);
  ASSERT_TRUE(found.count("nb_read_frames")) << "ffprobe reads the file";
  // At least the two frames waited for above; more may have been written before the close.
  EXPECT_GE(std::stoi(found.at("nb_read_frames")), 2);
}

}  // namespace
