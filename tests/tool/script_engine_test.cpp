/*
 * Runs scripts through the engine and checks the outcome in the parameter slots and the collected
 * traces. RunScript runs a file from the Script folder and returns its text slots, while Call runs
 * a single call whose effect is read with Slot. Substitution texts and the flags g_bScriptRunning
 * and g_bStopScript are shared with the engine, so they are set before the run they affect. The
 * last two tests check the table of functions that scripts can call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/tool/tool_test_support.h"
#include "tool/core/script/script_engine.h"
#include "tool/core/script/script_function_table.h"

namespace {

using ScriptEngine = ToolTest;

TEST_F(ScriptEngine, LabelsGotoAndConditionsRunTheRightStatements) {
  // goto Loop stops at :Loop2 (the first label with that prefix); skipped
  // statements are one line or one block; MakeString gives 0; a closed port
  // still gives 0 from SerialPortClose.
  std::vector<std::string> slots = RunScript("flow.qtx");
  EXPECT_EQ(slots[0], "12345");
  EXPECT_EQ(slots[1], "made");
}

TEST_F(ScriptEngine, SkippedBlocksDoNotNestAndBraceLinesNeverRun) {
  std::vector<std::string> slots = RunScript("blocks.qtx");
  EXPECT_EQ(slots[0], "abc");
  EXPECT_EQ(slots[1], "");
}

TEST_F(ScriptEngine, ScriptsThatEndEarlyOrRunNothing) {
  struct Case {
    const char* script;
    const char* slot0;
  } cases[] = {
      {"nothing.qtx", ""},
      {"goto_missing.qtx", "before"},  // a missing label ends the run silently
      {"goto_empty.qtx", "before"},    // an empty label is never found
      {"skip_at_end.qtx", "ran"},      // the end of the file while skipping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> slots = RunScript(c.script);
    EXPECT_EQ(slots[0], c.slot0);
    EXPECT_EQ(slots[1], "");
  }
  // None of these endings counts as an error, so not even the missing label leaves a trace.
  EXPECT_TRUE(traces_.Texts().empty());
}

TEST_F(ScriptEngine, PlaceholdersAreReplacedInOrder) {
  SetSubstitutionText(kSubstCom, "@BAUD");  // replaced again by the later placeholder
  SetSubstitutionText(kSubstBaud, "115200");
  SetSubstitutionText(kSubstUserData1, "@USERDATA1+");  // but not by itself
  SetSubstitutionText(kSubstFw, "1.0.4.9");
  SetSubstitutionText(kSubstKey, "secret");
  SetSubstitutionText(kSubstSsid, "home net");
  // Each placeholder gets one pass over the line, in a fixed order. @COM becomes @BAUD and then
  // 115200, while a text that names its own placeholder is not searched again and so cannot loop.
  std::vector<std::string> slots = RunScript("substitution.qtx");
  EXPECT_EQ(slots[0], "115200");
  EXPECT_EQ(slots[1], "@USERDATA1+/1.0.4.9");
  EXPECT_EQ(slots[2], "secret home net");
}

TEST_F(ScriptEngine, APlaceholderIsOneLineOfItsField) {
  // A second line pasted into a field must not become a second command.
  SetSubstitutionText(kSubstCom, "3\r\nAT&F");
  SetSubstitutionText(kSubstUserData1, "02:00:ab:00:00:01\nATZ");
  // The text is cut at the first line break. Here that is its first character, so nothing is left
  // to follow the slash in slot 1.
  SetSubstitutionText(kSubstFw, "\r1.0.4.9");
  SetSubstitutionText(kSubstKey, "se\tcret");  // other characters stay
  std::vector<std::string> slots = RunScript("substitution.qtx");
  EXPECT_EQ(slots[0], "3");
  EXPECT_EQ(slots[1], "02:00:ab:00:00:01/");
  EXPECT_EQ(slots[2], "se\tcret ");
}

TEST_F(ScriptEngine, SlotsZeroToNineGoInAndComeBack) {
  // The numbers go in and come back through the same vector; slots 0 and 9 are the two ends of the
  // exchanged range.
  std::vector<int32_t> numbers = {5, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  std::vector<std::string> slots = RunScript("exchange.qtx", {"", "in", "", "", "keep"}, &numbers);
  EXPECT_EQ(slots[0], "five");
  EXPECT_EQ(slots[2], "in");
  EXPECT_EQ(slots[3], "scratch");
  EXPECT_EQ(slots[4], "keep");
  EXPECT_EQ(numbers[0], 5);
  EXPECT_EQ(numbers[9], 9);

  // Mode 2 copies nothing back.
  char text0[kScriptTextSize] = "untouched";
  int32_t number0 = 5;
  // Only entry 0 is filled in below; the others stay null, and the run has to accept that.
  TextPointers texts{};
  NumberPointers nums{};
  texts[0] = text0;
  nums[0] = &number0;
  EXPECT_EQ(RunScriptFile("Script/exchange.qtx", kRunModeNoCopyBack, nums, texts), kRunScriptResult);
  EXPECT_STREQ(text0, "untouched");
}

TEST_F(ScriptEngine, LongTextsPassedInAreCutToASlot) {
  std::string long_text(400, 'x');
  std::vector<std::string> slots = RunScript("exchange.qtx", {"", long_text});
  // Of the 400 characters 255 are kept. The script copies slot 1 to slot 2, so both show the cut
  // text.
  EXPECT_EQ(slots[1], std::string(255, 'x'));
  EXPECT_EQ(slots[2], std::string(255, 'x'));
}

TEST_F(ScriptEngine, MalformedCallsAreTracedAndTheScriptGoesOn) {
  std::vector<std::string> slots = RunScript("errors.qtx");
  // The call with the unbalanced quote names slot 0, so the empty slot shows it was refused before
  // anything was written.
  EXPECT_EQ(slots[0], "");
  EXPECT_EQ(slots[1], "after errors");
  EXPECT_EQ(slots[2], "ran");
  EXPECT_TRUE(traces_.Contains("ProcessFunction Error : Slep(10)"));
  EXPECT_TRUE(traces_.Contains("ProcessFunction Error : missing ( : Sleep"));
  EXPECT_TRUE(traces_.Contains("ProcessFunction Error : unbalanced quote : SetString(#SParam0, \"lone)"));
  EXPECT_EQ(traces_.Count("ProcessFunction Error : no such parameter slot"), 2u);
  EXPECT_TRUE(traces_.Contains("ProcessFunction Error : more than 15 arguments"));
  EXPECT_FALSE(traces_.Contains("SleepLong"));  // names match as prefixes: it ran Sleep
}

TEST_F(ScriptEngine, CallsLongerThanTheCallBufferAreRefused) {
  std::string call = "SetString(#SParam0, \"" + std::string(240, 'y') + "\")";
  // Guards the premise of the test: 21 characters before the text, 240 of text and 2 after it make
  // 263.
  ASSERT_GT(call.size(), 255u);
  EXPECT_EQ(Call(call), 0);
  EXPECT_STREQ(Slot(0), "");
  EXPECT_TRUE(traces_.Contains("call longer than 255 characters"));
  // One that fits runs, blanks around it do not count.
  std::string fits = "  SetString(#SParam0, \"" + std::string(200, 'y') + "\")\t";
  EXPECT_EQ(Call(fits), 1);
  EXPECT_EQ(std::string(Slot(0)), std::string(200, 'y'));
}

TEST_F(ScriptEngine, PlaceholdersThatHoldLaterPlaceholdersCannotBlowALineUp) {
  // Each field full of the next placeholder: replaced in order, one "@COM"
  // would become billions of characters.
  auto repeated = [](const char* text, size_t times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
  };
  // The counts multiply from field to field: 51 x 63 x 51 x 25 x 25 x 85 is about 8.7 billion
  // copies of @FW from a single @COM, though each field itself holds at most 255 characters.
  SetSubstitutionText(kSubstCom, repeated("@BAUD", 51).c_str());
  SetSubstitutionText(kSubstBaud, repeated("@KEY", 63).c_str());
  SetSubstitutionText(kSubstKey, repeated("@SSID", 51).c_str());
  SetSubstitutionText(kSubstSsid, repeated("@USERDATA1", 25).c_str());
  SetSubstitutionText(kSubstUserData1, repeated("@USERDATA2", 25).c_str());
  SetSubstitutionText(kSubstUserData2, repeated("@FW", 85).c_str());
  WriteFile("Script/blowup.qtx",
            "SetString(#SParam0, \"@COM\")\n"
            "SetString(#SParam1, \"@FW@FW\")\n");
  SetSubstitutionText(kSubstFw, "x");
  // Run on another thread so that the time it takes can be checked against a limit as well as its
  // result.
  std::future<std::vector<std::string>> run =
      std::async(std::launch::async, [this] { return RunScript("blowup.qtx"); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<std::string> slots = run.get();
  EXPECT_EQ(slots[0], "");  // far too long for a call: refused
  // The second line of the script still runs, so a refused line does not end the script.
  EXPECT_EQ(slots[1], "xx");
  EXPECT_TRUE(traces_.Contains("characters after substitution"));
}

TEST_F(ScriptEngine, ArgumentsConvertAsWritten) {
  // Gives the #NParam0 row below a value to compare with 5.
  block_.numbers[0] = 5;
  struct Case {
    const char* call;
    int result;
  } cases[] = {
      {"Sleep()", 1},
      {"CompareInteger(#NParam0, 5)", 1},
      {"CompareInteger(, )", 1},                       // empty arguments are 0
      {"CompareInteger(\"5\", 5)", 0},                 // a quoted argument has no number
      {"CompareInteger(-7, -7abc)", 1},                // the number at the start
      {"CompareInteger(#x, 0)", 1},                    // "#" without a slot is 0
      {"CompareInteger(99999999999, 2147483647)", 1},  // saturates, never overflows
      {"FindString(\"abc\")", 1},                      // omitted texts match
      {"FindString(\"abc\", \"zz\")", 0},
      {"FindString(\"abc\", , \"zz\")", 0},
      {"FindString(\"abc\", \"\", \"\")", 1},
      {"CompareString(\"a,b\", \"a,b\")", 1},  // commas inside quotes
      {"CompareString( \"x\" , x )", 1},
      {"CompareString(\"\", )", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
  // Empty arguments, a "#" without a slot and numbers out of range are converted, not reported.
  EXPECT_TRUE(traces_.Texts().empty());

  EXPECT_EQ(Call("SetString(#SParam1, \"a, b\")"), 1);
  EXPECT_STREQ(Slot(1), "a, b");
  // A text slot is handed over itself: the handler writes into it.
  EXPECT_EQ(Call("SetString(#SParam19, #SParam1)"), 1);
  EXPECT_STREQ(Slot(19), "a, b");
}

TEST_F(ScriptEngine, MissingFileIsTracedAndStillGives9000) {
  // The result is the same as after a normal run, so a caller can tell the failure only by the
  // trace, which holds the full path.
  EXPECT_EQ(RunScriptFile("Script/missing.qtx", 1, {}, {}), kRunScriptResult);
  EXPECT_TRUE(traces_.Contains("ProcessScriptMain File Open Error : " + Path("Script/missing.qtx")));
}

TEST_F(ScriptEngine, AScriptThatIsNoFileIsRefusedLikeAMissingOne) {
  // Opening a FIFO for reading blocks until a writer appears, so an engine that simply opened it
  // would hang. The second script name is a folder.
  ASSERT_EQ(::mkfifo(Path("Script/pipe.qtx").c_str(), 0600), 0);
  for (const char* script : {"Script/pipe.qtx", "Script"}) {
    // The run gets its own thread so that a blocked open fails the test after 5 seconds instead of
    // stopping it here.
    auto run = std::async(std::launch::async, [&] { return RunScriptFile(script, 1, {}, {}); });
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Unblocks the open of the FIFO, should it be waiting there.
      int writer = ::open(Path("Script/pipe.qtx").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      // The thread uses the loop's script by reference and must end before the next round.
      run.wait();
      ADD_FAILURE() << script << " held the run";
      continue;
    }
    EXPECT_EQ(run.get(), kRunScriptResult);
    EXPECT_TRUE(traces_.Contains("ProcessScriptMain File Open Error : " + Path(script))) << script;
  }
}

TEST_F(ScriptEngine, WindowsStylePathsAndCrLfLinesWork) {
  // Slot 1 is set only if the empty line and the label are passed over and the carriage returns do
  // not spoil the calls.
  WriteFile("Script/Model/Group/crlf.qtx",
            "SetString(#SParam0, \"one\")\r\n\r\n:x\r\nSetString(#SParam1, \"two\")\r\n");
  std::vector<std::string> slots = RunScript("Model\\Group\\crlf.qtx");
  EXPECT_EQ(slots[0], "one");
  EXPECT_EQ(slots[1], "two");
}

TEST_F(ScriptEngine, StopEndsARunningScriptAndClearsTheRunningFlag) {
  // The starter of the thread sets the running flag; ScriptThreadProc only clears it at its end.
  g_bScriptRunning = 1;
  std::promise<int> done;
  std::future<int> result = done.get_future();
  std::thread runner([&] { done.set_value(ScriptThreadProc("Script/endless.qtx")); });
  // Time for the endless script to get going, so that the stop reaches a run in progress and not
  // one that has yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_bScriptRunning.load(), 1);
  g_bStopScript = 1;
  EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  runner.join();
  EXPECT_EQ(result.get(), 1);
  EXPECT_EQ(g_bScriptRunning.load(), 0);

  // With the flag still set, a new run ends before its first statement.
  std::vector<std::string> slots = RunScript("exchange.qtx");
  EXPECT_EQ(slots[0], "");
}

TEST(ScriptFunctionTable, HoldsFiftyTwoRowsInOrderThenEmptyRows) {
  // Spot checks at fixed row numbers: a row added or removed in the middle shifts the later ones
  // and fails here.
  EXPECT_STREQ(ScriptFunctionTable[0].name, "Sleep");
  EXPECT_STREQ(ScriptFunctionTable[21].name, "RedirectDosCommand");
  EXPECT_STREQ(ScriptFunctionTable[27].name, "SerialPortOpen");
  EXPECT_STREQ(ScriptFunctionTable[28].name, "SerialPortOpen2");
  EXPECT_STREQ(ScriptFunctionTable[48].name, "TCPThroughputTest");
  EXPECT_STREQ(ScriptFunctionTable[48].signature, "SN");
  EXPECT_STREQ(ScriptFunctionTable[51].name, "UXConsoleSetSerialMode");
  for (int row = 0; row < kScriptFunctionRows; ++row) {
    const ScriptFunctionRow& r = ScriptFunctionTable[row];
    // The filled rows come first without a gap; each row after them has an empty name and no
    // handler.
    if (row < kFilledScriptFunctionRows) {
      EXPECT_NE(r.handler, nullptr) << row;
      size_t letters = std::strlen(r.signature);
      EXPECT_TRUE(letters >= 1 && letters <= 6) << r.name;
      // strspn counts the leading letters that are N or S, so it equals the full length only if
      // the signature holds nothing else, as in "SN".
      EXPECT_EQ(std::strspn(r.signature, "NS"), letters) << r.name;
    } else {
      EXPECT_EQ(r.name[0], '\0') << row;
      EXPECT_EQ(r.handler, nullptr) << row;
    }
  }
}

TEST(ScriptFunctionTable, EveryRowIsCalledByAFixtureScript) {
  // The text of all fixture scripts is joined and only searched; nothing is run here.
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVEX_TEST_SCRIPTS)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  for (int row = 0; row < kFilledScriptFunctionRows; ++row) {
    // The bracket ends the name, so a call of SerialPortOpen2 does not count as one of
    // SerialPortOpen.
    std::string call = std::string(ScriptFunctionTable[row].name) + "(";
    EXPECT_NE(all.find(call), std::string::npos) << "no fixture calls " << call;
  }
}

}  // namespace
