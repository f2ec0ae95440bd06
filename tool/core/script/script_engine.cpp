#include "tool/core/script/script_engine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "host/regular_file.h"
#include "tool/core/app/app_globals.h"
#include "tool/core/app/debug_trace.h"
#include "tool/core/script/script_function_table.h"

const char* const kPlaceholderNames[kSubstitutionCount] = {
    "@COM",       "@BAUD",      "@KEY",       "@SSID",      "@USERDATA1", "@USERDATA2",
    "@USERDATA3", "@USERDATA4", "@USERDATA5", "@USERDATA6", "@FW",
};

SubstitutionBuffers g_SubstitutionBuffers;
std::atomic<int> g_bStopScript{0};
std::atomic<int> g_bScriptRunning{0};

void SetSubstitutionText(SubstitutionIndex index, const char* text) {
  // The fields are single lines, and a line break pasted into one would make
  // one command line for the module two: the text ends at the first one.
  std::string_view value = ArgText(text);
  WriteScriptText(g_SubstitutionBuffers.texts[index], value.substr(0, value.find_first_of("\r\n")));
}

namespace {

const char kLineBlanks[] = " \t\r\n\v\f";

std::string TrimLine(const std::string& line) {
  size_t first = line.find_first_not_of(kLineBlanks);
  if (first == std::string::npos) return {};
  size_t last = line.find_last_not_of(kLineBlanks);
  return line.substr(first, last - first + 1);
}

// A line that placeholders blow up beyond this is cut here: no statement is
// that long (a call holds 255 characters), and placeholders that hold later
// placeholders would otherwise multiply the line past any memory and time.
constexpr size_t kMaxSubstitutedLine = 4096;

// Each placeholder over the whole line, in order; a replacement is not
// searched again for its own placeholder, but later ones may match in it.
// False when the line had to be cut.
bool Substitute(std::string* line) {
  bool cut = false;
  for (int i = 0; i < kSubstitutionCount; ++i) {
    const std::string_view name = kPlaceholderNames[i];
    size_t at = line->find(name);
    if (at == std::string::npos) continue;
    const char* value = g_SubstitutionBuffers.texts[i];
    const std::string_view replacement(value, strnlen(value, kMaxScriptText));
    std::string replaced;
    size_t from = 0;
    for (; at != std::string::npos && replaced.size() <= kMaxSubstitutedLine; at = line->find(name, from)) {
      replaced.append(*line, from, at - from);
      replaced.append(replacement);
      from = at + name.size();
    }
    replaced.append(*line, from);
    if (replaced.size() > kMaxSubstitutedLine) {
      replaced.resize(kMaxSubstitutedLine);
      cut = true;
    }
    line->swap(replaced);
  }
  return !cut;
}

bool StartsWith(const std::string& line, const char* keyword) { return line.rfind(keyword, 0) == 0; }

// The keyword and the one character after it removed.
std::string Operand(const std::string& line, size_t keyword_and_blank) {
  return line.size() > keyword_and_blank ? line.substr(keyword_and_blank) : std::string();
}

// Passes over the statement after a condition: one line, or a block from a
// line with "{" to the next line with "}". False at the end of the file.
bool SkipStatement(std::ifstream& in) {
  std::string line;
  std::string trimmed;
  do {
    if (!std::getline(in, line)) return false;
    trimmed = TrimLine(line);
  } while (trimmed.empty() || trimmed[0] == ';');
  if (trimmed.find('{') == std::string::npos) return true;
  while (std::getline(in, line)) {
    if (line.find('}') != std::string::npos) return true;
  }
  return false;
}

const ScriptFunctionRow* FindRow(const char* call) {
  for (const ScriptFunctionRow& row : ScriptFunctionTable) {
    if (row.name[0] != '\0' && std::strncmp(call, row.name, std::strlen(row.name)) == 0) return &row;
  }
  return nullptr;
}

// Splits at commas outside double quotes. False when there are more pieces
// than kMaxScriptArguments.
bool SplitArguments(const char* text, char (*pieces)[kScriptTextSize], int* count) {
  *count = 0;
  bool quoted = false;
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || (*p == ',' && !quoted)) {
      if (*count == kMaxScriptArguments) return false;
      TrimCopy(pieces[(*count)++], piece.c_str());
      piece.clear();
      if (*p == '\0') return true;
      continue;
    }
    if (*p == '"') quoted = !quoted;
    piece += *p;
  }
}

// The slot named from the argument's eighth character on, or -1.
int SlotNumber(const char* text) {
  int32_t slot = LeadingNumber(text + 7);
  return slot >= 0 && slot < kParamSlots ? slot : -1;
}

}  // namespace

int ProcessFunction(const char* text, ParamBlock* block) {
  std::string_view trimmed = TrimBlanks(ArgText(text));
  if (trimmed.size() > kMaxScriptText) {
    DebugTrace("ProcessFunction Error : call longer than %zu characters : %.*s", kMaxScriptText,
               static_cast<int>(trimmed.size()), trimmed.data());
    return 0;
  }
  char call[kScriptTextSize];
  WriteScriptText(call, trimmed);

  const ScriptFunctionRow* row = FindRow(call);
  if (row == nullptr) {
    DebugTrace("ProcessFunction Error : %s", call);
    return 0;
  }
  const std::string whole = call;
  size_t length = std::strlen(call);
  if (length > 0) call[length - 1] = '\0';  // the closing parenthesis
  char* open = std::strchr(call, '(');
  if (open == nullptr) {
    DebugTrace("ProcessFunction Error : missing ( : %s", whole.c_str());
    return 0;
  }
  const char* arguments = open + 1;
  if (std::count(arguments, arguments + std::strlen(arguments), '"') % 2 != 0) {
    DebugTrace("ProcessFunction Error : unbalanced quote : %s", whole.c_str());
    return 0;
  }
  char pieces[kMaxScriptArguments][kScriptTextSize];
  int count = 0;
  if (!SplitArguments(arguments, pieces, &count)) {
    DebugTrace("ProcessFunction Error : more than %d arguments : %s", kMaxScriptArguments, whole.c_str());
    return 0;
  }

  ScriptArgument args[kMaxScriptArguments];
  for (int k = 0; k < count; ++k) {
    char* piece = pieces[k];
    size_t n = std::strlen(piece);
    ScriptArgument& arg = args[k];
    arg.text = piece;
    if (piece[0] == '"') {
      // Balanced quotes guarantee a closing quote, so n >= 2 here.
      std::memmove(piece, piece + 1, n - 2);
      piece[n - 2] = '\0';
    } else if (piece[0] != '#') {
      arg.number = LeadingNumber(piece);
    }
    const bool names_text_slot = std::strstr(piece, "#SParam") != nullptr;
    const bool names_number_slot = std::strstr(piece, "#NParam") != nullptr;
    if (names_text_slot || names_number_slot) {
      int slot = SlotNumber(piece);
      if (slot < 0 || block == nullptr) {
        DebugTrace("ProcessFunction Error : no such parameter slot : %s", whole.c_str());
        return 0;
      }
      if (names_number_slot) arg.number = block->numbers[slot];
      if (names_text_slot) arg.text = block->texts[slot];
    }
  }
  return row->handler(args);
}

void ProcessScriptMain(const char* path, ParamBlock* block) {
  std::string full;
  if (!JoinExePath(path, &full)) {
    DebugTrace("ProcessScriptMain File Open Error : %s/%s", g_szExeFolder, path);
    return;
  }
  // A FIFO or device would hold the run in its open or its reads, where no
  // stop request reaches it.
  std::ifstream in;
  if (!open_regular_stream(full, &in, std::ios::in)) {
    DebugTrace("ProcessScriptMain File Open Error : %s", full.c_str());
    return;
  }
  bool searching = false;
  std::string label;
  std::string raw;
  while (g_bStopScript.load() == 0 && std::getline(in, raw)) {
    std::string line = TrimLine(raw);
    if (!Substitute(&line)) {
      DebugTrace("ProcessScriptMain Error : line longer than %zu characters after substitution : %.40s",
                 kMaxSubstitutedLine, line.c_str());
    }
    if (line.empty() || line[0] == ';') continue;
    if (searching) {
      // A label is found by prefix: "goto Loop" also stops at ":Loop2".
      if (line[0] == ':' && !label.empty() && line.find(label) == 1) searching = false;
      continue;
    }
    if (line[0] == ':') continue;
    if (StartsWith(line, "goto")) {
      label = Operand(line, 5);
      in.clear();
      in.seekg(0);
      searching = true;
      continue;
    }
    if (StartsWith(line, "ifFALSE")) {
      if (ProcessFunction(Operand(line, 8).c_str(), block) != 0 && !SkipStatement(in)) return;
      continue;
    }
    if (StartsWith(line, "ifTRUE")) {
      if (ProcessFunction(Operand(line, 7).c_str(), block) == 0 && !SkipStatement(in)) return;
      continue;
    }
    // Braces belong on lines of their own; such a line is never a call.
    if (line.find('}') != std::string::npos || line.find('{') != std::string::npos) continue;
    ProcessFunction(line.c_str(), block);
  }
}

int RunScriptFile(const char* path, int mode, const NumberPointers& numbers, const TextPointers& texts) {
  auto block = std::make_unique<ParamBlock>();
  std::memset(block.get(), 0, sizeof(ParamBlock));
  for (int k = 0; k < kExchangedSlots; ++k) {
    if (numbers[k] != nullptr) block->numbers[k] = *numbers[k];
    if (texts[k] != nullptr)
      WriteScriptText(block->texts[k], std::string_view(texts[k], strnlen(texts[k], kMaxScriptText)));
  }
  ProcessScriptMain(path, block.get());
  if (mode != kRunModeNoCopyBack) {
    for (int k = 0; k < kExchangedSlots; ++k) {
      if (numbers[k] != nullptr) *numbers[k] = block->numbers[k];
      if (texts[k] != nullptr) WriteScriptText(texts[k], block->texts[k]);
    }
  }
  return kRunScriptResult;
}

int ScriptThreadProc(const char* path) {
  RunScriptFile(path, kRunModeNoCopyBack, {}, {});
  g_bScriptRunning.store(0);
  return 1;
}
