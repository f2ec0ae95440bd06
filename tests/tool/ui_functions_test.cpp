/*
 * Checks what script calls do to the main dialog, and tests the WAV parser and the MAC stepper
 * directly. The script tests read their results from the recording dialog and the traces, and
 * choose the audio device through an environment variable, so no sound hardware is needed.
 * WaveImage builds the WAV data, which the parser test then damages at fixed offsets.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/tool/tool_test_support.h"
#include "tool/core/functions/mac_text.h"
#include "tool/core/functions/wave_player.h"

namespace {

// A short 8 kHz mono 16-bit PCM WAV image.
std::string WaveImage(uint32_t frames) {
  // Writes the low byte first, as WAV requires: le(8000, 4) gives 40 1F 00 00.
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  std::string data(frames * 2, '\0');
  // PCM tag 1, one channel, 8000 frames a second, 16000 bytes a second (8000 * 2), 2 bytes a
  // frame, 16 bits a sample.
  std::string fmt = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
  std::string body =
      "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
  // The RIFF size leaves out its own 8-byte header. The fmt chunk starts at offset 12 with its
  // content at 20, the data chunk starts at 36, and the samples start at 44; the parser test
  // relies on these offsets.
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

class UiFunctions : public ToolTest {
 protected:
  // Set again for each test, because the environment outlives a test and one test below changes
  // the device.
  void SetUp() override {
    ToolTest::SetUp();
    ::setenv("QUORVEX_AUDIO_DEVICE", "null", 1);
  }
};

TEST_F(UiFunctions, FixtureScriptDrivesTheDialog) {
  WriteFile("Wave/ok.wav", WaveImage(80));
  std::vector<std::string> slots = RunScript("ui.qtx");
  EXPECT_EQ(dialog_.userData[1], "02:00:ab:00:01:00");
  EXPECT_EQ(dialog_.userData[2], "02:00:ab:00:00:ff");
  EXPECT_EQ(dialog_.userData[3], "02:00:ab:ff:ff:ff");  // top of the range: unchanged
  EXPECT_EQ(slots[0], "top");
  EXPECT_EQ(slots[1], "invalid");
  EXPECT_EQ(slots[2], "invalid");
  EXPECT_TRUE(traces_.Contains("AF_MACIncrease : invalid field (1~6)"));
  EXPECT_TRUE(traces_.Contains("AF_SetTextData : invalid field (1~6)"));
  EXPECT_EQ(dialog_.focusTarget, 4);
  EXPECT_EQ(dialog_.userData[4], "");
  ASSERT_EQ(dialog_.banners.size(), 1u);
  EXPECT_EQ(dialog_.banners[0], std::make_pair(2, std::string("failed")));
  std::vector<ConsoleRecord> console = dialog_.ConsoleRecords();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].mode, 4);
  EXPECT_EQ(console[0].text, "blue");
  EXPECT_EQ(console[0].length, 4);
  EXPECT_EQ(console[0].clear, 1);
  EXPECT_EQ(console[0].newlineBefore, 1);
  EXPECT_EQ(console[0].newlineAfter, 0);
  EXPECT_EQ(dialog_.messageBoxes, std::vector<std::string>{"Insert the next module"});
  std::vector<std::string> traces = traces_.Texts();
  // Looks for a trace that is exactly this text, so the percent sign must come through without
  // being taken as a format.
  EXPECT_NE(std::find(traces.begin(), traces.end(), "100%"), traces.end());

  // The first sound plays on the null device; the missing one is reported
  // and the script goes on.
  ASSERT_EQ(dialog_.sounds.size(), 2u);
  EXPECT_EQ(dialog_.sounds[0].first, Path("Wave/ok.wav"));
  EXPECT_TRUE(dialog_.sounds[0].second);
  EXPECT_FALSE(dialog_.sounds[1].second);
  EXPECT_TRUE(traces_.Contains("AF_PlaySound : unable to play " + Path("Wave/missing.wav")));
  EXPECT_EQ(slots[3], "end");
}

TEST_F(UiFunctions, SoundWithoutADeviceFailsAndTheScriptGoesOn) {
  ::setenv("QUORVEX_AUDIO_DEVICE", "no_such_device_here", 1);
  WriteFile("Wave/ok.wav", WaveImage(80));
  EXPECT_EQ(Call("PlaySound(\"ok.wav\", \"ok.wav\", 0)"), 1);
  // Both names are tried although the first has already failed, and the call still returns 1.
  ASSERT_EQ(dialog_.sounds.size(), 2u);
  EXPECT_FALSE(dialog_.sounds[0].second);
  EXPECT_TRUE(traces_.Contains("PlayWaveFile : cannot open audio device no_such_device_here"));
}

TEST(WaveParser, AcceptsPcmAndRefusesEverythingElse) {
  WaveSound sound;
  std::string good = WaveImage(10);
  ASSERT_TRUE(ParseWave(std::vector<uint8_t>(good.begin(), good.end()), &sound));
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.sampleRate, 8000u);
  // Counted in bytes: 10 frames of 2 bytes.
  EXPECT_EQ(sound.samples.size(), 20u);

  std::string compressed = good;
  compressed[20] = 2;  // format tag: not PCM
  // Joins the 12-byte RIFF header straight to the data chunk at offset 36, which drops the 24
  // bytes of the fmt chunk.
  std::string no_format = good.substr(0, 12) + good.substr(36);
  std::string huge_chunk = good;
  huge_chunk[16] = '\xFF';  // fmt chunk claims more than the file holds
  // The 64 zero bytes match the length of the good image but lack its markers, and the 30-byte cut
  // ends inside the fmt content.
  for (const std::string& bad :
       {std::string("RIFF"), std::string(64, '\0'), compressed, no_format, huge_chunk, good.substr(0, 30)}) {
    WaveSound ignored;
    EXPECT_FALSE(ParseWave(std::vector<uint8_t>(bad.begin(), bad.end()), &ignored));
  }
  // A data chunk cut short plays what it holds.
  std::string cut = good.substr(0, good.size() - 5);
  ASSERT_TRUE(ParseWave(std::vector<uint8_t>(cut.begin(), cut.end()), &sound));
  // Cutting 5 of the 20 sample bytes leaves 15, and only whole 2-byte frames are kept, hence 14.
  EXPECT_EQ(sound.samples.size(), 14u);
}

TEST(MacText, StepsTheLowThreeOctets) {
  // The low three octets count as one 24-bit number, so a carry or borrow crosses between them but
  // never reaches the upper three. Stepping past either end fails, as does a text with five
  // octets. A successful step writes lower case and keeps the separator, so 02-00-AB-00-00-0A
  // becomes 02-00-ab-00-00-0b.
  struct Case {
    const char* before;
    int step;
    bool ok;
    const char* after;
  } cases[] = {
      {"02:00:AB:00:00:FF", +1, true, "02:00:ab:00:01:00"},  {"02:00:ab:00:ff:ff", +1, true, "02:00:ab:01:00:00"},
      {"02:00:ab:ff:ff:ff", +1, false, "02:00:ab:ff:ff:ff"}, {"02:00:ab:00:01:00", -1, true, "02:00:ab:00:00:ff"},
      {"02:00:ab:01:00:00", -1, true, "02:00:ab:00:ff:ff"},  {"02:00:ab:00:00:00", -1, false, "02:00:ab:00:00:00"},
      {"02:00:ab:00:00", +1, false, "02:00:ab:00:00"},       {"02-00-AB-00-00-0A", +1, true, "02-00-ab-00-00-0b"},
  };
  for (const auto& c : cases) {
    // StepMacText edits in place, so each row works on a copy; comparing it after a failed step
    // shows that the text was left alone.
    std::string mac = c.before;
    EXPECT_EQ(StepMacText(&mac, c.step), c.ok) << c.before;
    EXPECT_EQ(mac, c.after) << c.before;
  }
}

}  // namespace
