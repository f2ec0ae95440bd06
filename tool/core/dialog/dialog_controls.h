// Control ids of the main dialog and the groups of controls that the idle and
// running states and the [General] FieldStatus text switch on and off.
#pragma once
#include <array>
#include <cstddef>
#include <string>

enum DialogControlId {
  IDC_EXIT = 1,
  IDC_CONSOLE = 1014,
  IDC_SCRIPT = 1015,
  IDC_START = 1016,
  IDC_BANNER = 1017,
  IDC_GROUP = 1018,
  IDC_ELAPSED = 1020,
  IDC_MODEL = 1022,
  IDC_REFRESH = 1023,
  IDC_LABEL_GROUP = 1024,
  IDC_LABEL_SCRIPT = 1025,
  IDC_CLEAR_CONSOLE = 1026,
  IDC_AUTO_SCROLL = 1027,
  IDC_CLEAR_ON_START = 1028,
  IDC_LABEL_COM = 1030,
  IDC_LABEL_BAUD = 1032,
  IDC_LABEL_KEY = 1033,
  IDC_LABEL_MODEL = 1034,
  IDC_LABEL_SSID = 1035,
  IDC_LABEL_USERDATA1 = 1036,  // 1036-1041: UserData1-6
  IDC_COM = 1042,
  IDC_BAUD = 1043,
  IDC_LABEL_FW = 1044,
  IDC_SSID = 1046,
  IDC_KEY = 1047,
  IDC_USERDATA1 = 1049,
  IDC_USERDATA2 = 1050,
  IDC_USERDATA3 = 1052,
  IDC_USERDATA4 = 1053,
  IDC_USERDATA5 = 1054,
  IDC_USERDATA6 = 1055,
  IDC_CLEAR_HISTORY = 1056,
  IDC_XSCRIPT1 = 1057,
  IDC_XSCRIPT2 = 1058,
  IDC_FW = 1059,
  IDC_XSCRIPT3 = 1060,
  IDC_XSCRIPT4 = 1062,
  IDC_XSCRIPT5 = 1063,
  IDC_XSCRIPT6 = 1064,
};

// The six fields UserData1-6, in field order.
constexpr std::array<int, 6> kUserDataFields = {IDC_USERDATA1, IDC_USERDATA2, IDC_USERDATA3,
                                                IDC_USERDATA4, IDC_USERDATA5, IDC_USERDATA6};
constexpr std::array<int, 6> kXButtons = {IDC_XSCRIPT1, IDC_XSCRIPT2, IDC_XSCRIPT3,
                                          IDC_XSCRIPT4, IDC_XSCRIPT5, IDC_XSCRIPT6};

// The nine history fields in their load and save order, with their sections.
struct HistoryField {
  int id;
  const char* section;  // nine characters, padded with blanks
};
constexpr std::array<HistoryField, 9> kHistoryFields = {{
    {IDC_COM, "XCOM     "},
    {IDC_SSID, "XSSID    "},
    {IDC_KEY, "KEY      "},
    {IDC_USERDATA1, "USERDATA1"},
    {IDC_USERDATA2, "USERDATA2"},
    {IDC_USERDATA3, "USERDATA3"},
    {IDC_USERDATA4, "USERDATA4"},
    {IDC_USERDATA5, "USERDATA5"},
    {IDC_USERDATA6, "USERDATA6"},
}};

// Controls that a running script disables; the rest of the idle state.
constexpr std::array<int, 25> kRunLockedControls = {
    IDC_MODEL,       IDC_GROUP,     IDC_SCRIPT,    IDC_FW,       IDC_REFRESH,       IDC_CLEAR_ON_START, IDC_EXIT,
    IDC_AUTO_SCROLL, IDC_COM,       IDC_BAUD,      IDC_KEY,      IDC_SSID,          IDC_XSCRIPT1,       IDC_XSCRIPT2,
    IDC_XSCRIPT3,    IDC_XSCRIPT4,  IDC_XSCRIPT5,  IDC_XSCRIPT6, IDC_CLEAR_HISTORY, IDC_USERDATA1,      IDC_USERDATA2,
    IDC_USERDATA3,   IDC_USERDATA4, IDC_USERDATA5, IDC_USERDATA6};

// Position i of the FieldStatus text governs control kFieldStatusControls[i].
constexpr std::array<int, 22> kFieldStatusControls = {
    IDC_COM,       IDC_BAUD,      IDC_SSID,      IDC_KEY,       IDC_USERDATA1, IDC_USERDATA2,
    IDC_USERDATA3, IDC_USERDATA4, IDC_USERDATA5, IDC_USERDATA6, IDC_MODEL,     IDC_GROUP,
    IDC_SCRIPT,    IDC_FW,        IDC_REFRESH,   IDC_START,     IDC_XSCRIPT1,  IDC_XSCRIPT2,
    IDC_XSCRIPT3,  IDC_XSCRIPT4,  IDC_XSCRIPT5,  IDC_XSCRIPT6};

// False when the FieldStatus text disables the control at that position: any
// character but "1", and every position past the end of the text.
bool FieldStatusAllows(const std::string& status, size_t position);

// Whether a control is enabled in the given state: a running script locks
// kRunLockedControls, and FieldStatus may disable its controls in both states.
bool ControlEnabled(int id, bool running, const std::string& fieldStatus);

// The entries of the Baud list, index 0-7.
constexpr std::array<const char*, 8> kBaudRates = {"9600",   "19200",  "38400",  "57600",
                                                   "115200", "230400", "460800", "921600"};
