// The script language: a file of calls of named functions, labels, goto,
// conditions on a call's result, comments, and placeholders for the main
// dialog's fields. Each run has one parameter block of text and number slots.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tool/core/script/script_text.h"

constexpr int kParamSlots = 20;
constexpr int kExchangedSlots = 10;  // slots 0-9 go in and out of RunScriptFile

struct ParamBlock {
  char texts[kParamSlots][kScriptTextSize];
  int32_t numbers[kParamSlots];
};
static_assert(sizeof(ParamBlock) == 5200);
static_assert(offsetof(ParamBlock, texts) == 0);
static_assert(offsetof(ParamBlock, numbers) == 5120);

// Placeholders in the order in which they are replaced.
enum SubstitutionIndex {
  kSubstCom,
  kSubstBaud,
  kSubstKey,
  kSubstSsid,
  kSubstUserData1,
  kSubstUserData2,
  kSubstUserData3,
  kSubstUserData4,
  kSubstUserData5,
  kSubstUserData6,
  kSubstFw,
  kSubstitutionCount
};
extern const char* const kPlaceholderNames[kSubstitutionCount];

struct SubstitutionBuffers {
  char texts[kSubstitutionCount][kScriptTextSize];
};
static_assert(sizeof(SubstitutionBuffers) == 11 * 256);

// Filled by the main dialog before it starts a run; only read by the engine.
extern SubstitutionBuffers g_SubstitutionBuffers;
// Sets a placeholder's text: up to its first line break, at most 255 bytes.
void SetSubstitutionText(SubstitutionIndex index, const char* text);

// Set by the Stop Script button, cleared when a run starts; polled by the
// engine before every line and by every waiting script function.
extern std::atomic<int> g_bStopScript;
// 1 from the start of a dialog run until ScriptThreadProc has finished it.
extern std::atomic<int> g_bScriptRunning;

constexpr int kRunScriptResult = 9000;
constexpr int kRunModeNoCopyBack = 2;

using NumberPointers = std::array<int32_t*, kExchangedSlots>;
using TextPointers = std::array<char*, kExchangedSlots>;  // each null or >= 256 bytes

// Runs a script file (relative to the executable's folder) on the calling
// thread. Slots 0-9 are filled from the non-null pointers and, unless mode is
// kRunModeNoCopyBack, written back through them. Always kRunScriptResult.
int RunScriptFile(const char* path, int mode, const NumberPointers& numbers, const TextPointers& texts);
// Worker-thread entry of a dialog run: runs the file, then clears
// g_bScriptRunning. Returns 1.
int ScriptThreadProc(const char* path);

void ProcessScriptMain(const char* path, ParamBlock* block);
// Performs one call statement; the handler's result, or 0 when the call is
// malformed or names no function.
int ProcessFunction(const char* text, ParamBlock* block);
