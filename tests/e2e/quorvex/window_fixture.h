// The real Quorvex window for tests: a private X server (Xvfb picks its own
// display number), a home folder made from the sample tree, the virtual
// module on COM3, and the window's state as the test-only state file shows it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"
#include "tests/harness/module_harness.h"

struct WindowState {
  std::map<std::string, std::string> values;  // running, caption, elapsed, banner, ...
  struct Control {
    bool enabled = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text;
  };
  std::map<int, Control> controls;
  std::vector<std::pair<int, std::string>> runs;  // console colour, text
  std::string console;                            // as the window shows it

  std::string Value(const std::string& key) const;
  bool Running() const { return Value("running") == "1"; }
  bool Enabled(int id) const;
  std::string Text(int id) const;
  // The colour of the console run that holds text, or 0.
  int ColourOf(const std::string& text) const;
};

class QuorvexWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the home folder.
  void WriteHome(const std::string& relative, const std::string& content);
  // Starts the window from a working folder that is not its home.
  void StartWindow();
  // Waits for the window to end by itself (Esc, Exit).
  ::testing::AssertionResult WaitWindowExit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  void StopWindow();

  WindowState State();
  // Waits until pred holds for the state; the last state goes to *last.
  ::testing::AssertionResult WaitState(const std::function<bool(const WindowState&)>& pred, const std::string& what,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(30));

  // Real input through the X server.
  void Click(int id);
  void TypeText(const std::string& text);
  void Key(const std::string& keys);
  // Clicks the control (across: where along its width, halfway down) until
  // done holds. A page the toolkit has just shown is laid out once more a
  // moment later, so its controls can move after the state first shows
  // them: only a click whose control has moved since is repeated, where the
  // control now is. For controls that a second click leaves as they are
  // (fields, radio buttons, a button that locks itself while it works).
  ::testing::AssertionResult ClickUntil(int id, const std::function<bool(const WindowState&)>& done,
                                        const std::string& what, double across = 0.5);
  // Clicks the field until it has the keyboard, empties it and types the text.
  void FillField(int id, const std::string& text);
  // Resizes the top-level window to w x h pixels.
  void ResizeWindow(int w, int h);
  // Saves the screen to the screenshot folder; the path, or "".
  std::string Screenshot(const std::string& name);
  // The darkest pixel (least red + green + blue) of the control as the
  // screen shows it: its text, on a light skin. -1 when it cannot be read.
  int DarkestPixel(int id);
  // Waits until the screen shows the control so (the window repaints a
  // little after its state changes): its text darker than, or lighter than,
  // the given sum of red, green and blue.
  ::testing::AssertionResult WaitDarkest(int id, bool lighter, int sum,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(10));

  std::string home_;
  std::string state_file_;
  std::string config_home_;
  std::string work_;
  std::string display_;
  std::unique_ptr<ModuleHarness> module_;
  std::unique_ptr<ChildProcess> xserver_;
  std::unique_ptr<ChildProcess> window_;
  std::string window_log_;
  // Put in front of the program when the window starts (a tracer, say),
  // and added to its environment.
  std::vector<std::string> launcher_;
  std::vector<std::string> window_env_;

  // Runs an X client to its end; its standard output goes to *output.
  bool RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
};
