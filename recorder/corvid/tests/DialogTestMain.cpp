// The dialog tests share one wx application and one event loop on the X server xvfb-run gives them.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <cstdio>
#include <memory>

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // A failed wx assertion fails the test instead of opening a box no one will answer.
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString& function, const wxString& condition, const wxString& message) {
        ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion " << condition.utf8_string() << " in "
                                              << function.utf8_string() << ": " << message.utf8_string();
      });
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "no X display for the dialog tests (run them through xvfb-run)\n");
    return 1;
  }
  int result = 0;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxEntryCleanup();
  return result;
}
