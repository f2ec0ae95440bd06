#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <regex>

#include "tests/tool/tool_test_support.h"
#include "tool/core/functions/redirector.h"

namespace {

class Shell : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    dialog_.shell = std::make_unique<CDemoRedirector>();
    ASSERT_TRUE(dialog_.shell->Open(kShellCommandLine));
    dialog_.shell->SetOutputEnabled(true);
  }
  CDemoRedirector& shell() { return *dialog_.shell; }
};

TEST_F(Shell, FixtureScriptTypesAndWaits) {
  std::vector<std::string> slots = RunScript("shell.qtx");
  EXPECT_EQ(slots[0], "replied");
  EXPECT_EQ(slots[1], "found");
  // The output now starts at the command's echo.
  EXPECT_EQ(shell().OutputText().rfind("sleep 0.25; echo ok\n", 0), 0u) << shell().OutputText();
}

TEST_F(Shell, TimeoutsAndEarlierOutput) {
  // With fewer than two polls the reply can never be seen.
  EXPECT_EQ(Call("RedirectDosCommand(\"echo fast\", \"fast\", 150)"), 0);
  // Text of the command itself is already there after the echo.
  EXPECT_EQ(Call("RedirectDosCommand(\"echo marker-one\", \"marker\", 1000)"), 1);
  // Nothing from before the last command's echo is searched.
  EXPECT_EQ(Call("RedirectFindString(\"fast\", \"\", 10, 0)"), 0);
  EXPECT_EQ(Call("RedirectDosCommand(\"true\", \"never printed\", 300)"), 0);
}

TEST_F(Shell, PercentSignsReachTheShellUnchanged) {
  EXPECT_EQ(Call("RedirectDosCommand(\"echo 100%s%d\", \"100%s%d\", 1000)"), 1);
  EXPECT_TRUE(WaitUntil([&] { return shell().OutputText().find("\n100%s%d\n") != std::string::npos; }))
      << shell().OutputText();
  EXPECT_NE(dialog_.ConsoleText().find("100%s%d"), std::string::npos);
}

TEST_F(Shell, OutputBeforeEnablingIsDropped) {
  CDemoRedirector quiet;
  ASSERT_TRUE(quiet.Open(kShellCommandLine));
  ASSERT_TRUE(TypeShellCommand(&quiet, "echo early"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(quiet.OutputText(), "");
  quiet.SetOutputEnabled(true);
  ASSERT_TRUE(TypeShellCommand(&quiet, "echo late"));
  EXPECT_TRUE(WaitUntil([&] { return quiet.Contains("late\n") == 1; }));
  EXPECT_EQ(quiet.Contains("early"), 0);
  EXPECT_EQ(quiet.Contains(nullptr), 0);
  EXPECT_EQ(quiet.Contains(""), 1);
}

TEST_F(Shell, ExitEndsTheChildAndTypingThenFails) {
  ASSERT_TRUE(TypeShellCommand(&shell(), "exit"));
  EXPECT_TRUE(WaitUntil([&] { return shell().Contains("<TEST INFO>: Child process ended") == 1; }));
  EXPECT_EQ(shell().OutputText().find('\r'), std::string::npos);
  // Typing into the gone shell reports failure instead of ending the tool.
  EXPECT_TRUE(WaitUntil([&] { return !TypeShellCommand(&shell(), "echo again"); }));
  EXPECT_EQ(Call("RedirectDosCommand(\"echo again\", \"again\", 200)"), 0);
}

TEST_F(Shell, CollectedOutputKeepsOnlyTheNewest) {
  // A chatty command may print without end; what is kept stays bounded.
  const size_t chatter = CDemoRedirector::kMaxOutputText + (256 << 10);
  std::string command = "head -c " + std::to_string(chatter) + " /dev/zero | tr '\\0' x; echo; echo last-line";
  ASSERT_TRUE(TypeShellCommand(&shell(), command.c_str()));
  EXPECT_TRUE(WaitUntil([&] { return shell().Contains("\nlast-line\n") == 1; }, std::chrono::seconds(20)));
  std::string kept = shell().OutputText();
  EXPECT_LE(kept.size(), CDemoRedirector::kMaxOutputText);
  EXPECT_GT(kept.size(), CDemoRedirector::kMaxOutputText - 1024);
  EXPECT_EQ(kept.find(command), std::string::npos) << "the oldest output goes first";
}

TEST_F(Shell, CloseReapsTheChildAndAStuckOneIsEnded) {
  // A command that ignores the end of its input still lets Close return.
  ASSERT_TRUE(TypeShellCommand(&shell(), "trap '' TERM; exec sleep 30"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto started = std::chrono::steady_clock::now();
  dialog_.shell.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // No child of ours is left behind, not even as a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A shell whose output is slow to take, as on a busy console: a child that
// writes without end then always has more waiting than is read.
class SlowConsoleShell : public CDemoRedirector {
 public:
  ~SlowConsoleShell() override { CRedirector::Close(); }
  void WriteStdOut(const char* text) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CDemoRedirector::WriteStdOut(text);
  }
};

// Close stops the output thread and ends the child well within its bound,
// however much the child still has to say.
TEST_F(Shell, CloseEndsAChildThatFloodsItsOutput) {
  SlowConsoleShell flooded;
  ASSERT_TRUE(flooded.Open(kShellCommandLine));
  flooded.SetOutputEnabled(true);
  ASSERT_TRUE(TypeShellCommand(&flooded, "echo pid=$((0 + $$))"));
  std::smatch found;
  const std::regex pid_line("\npid=([0-9]+)\n");
  std::string text;
  ASSERT_TRUE(WaitUntil([&] {
    text = flooded.OutputText();
    return std::regex_search(text, found, pid_line);
  })) << text;
  const pid_t child = static_cast<pid_t>(std::stol(found[1]));
  ASSERT_TRUE(TypeShellCommand(&flooded, "exec yes"));
  ASSERT_TRUE(WaitUntil([&] { return flooded.Contains("y\ny\ny\ny\n") == 1; }));

  auto closing = std::async(std::launch::async, [&] { flooded.Close(); });
  const bool closed = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!closed) ::kill(child, SIGKILL);  // lets a stuck output thread end, so the test can
  EXPECT_TRUE(closed) << "Close waits for a child that keeps writing";
  closing.wait();
  EXPECT_EQ(::kill(child, 0), -1) << "the child is ended and reaped";
}

TEST_F(Shell, UnstartableCommandReportsAndGivesFalse) {
  CDemoRedirector broken;
  broken.SetOutputEnabled(true);
  EXPECT_FALSE(broken.Open("/no/such/program"));
  EXPECT_TRUE(broken.Contains("Error message: Redirect console error: 2"));
  EXPECT_FALSE(broken.Printf("echo nothing\n"));
  dialog_.shell.reset();
  EXPECT_EQ(Call("RedirectDosCommand(\"echo x\", \"x\", 1000)"), 0);
  EXPECT_EQ(Call("RedirectFindString(\"\", \"\", 1, 0)"), 0);
}

TEST_F(Shell, StopEndsTheWaiting) {
  g_bStopScript = 1;
  // A stop counts as the text seen, so the command "succeeds" at once.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("RedirectDosCommand(\"sleep 5\", \"never\", 60000)"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(Call("RedirectFindString(\"\", \"\", 1, 5)"), 0);
}

}  // namespace
