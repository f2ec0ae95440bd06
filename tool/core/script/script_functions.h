// The handlers of the script function table. Numbers arrive as signed 32-bit
// values; texts as writable buffers of kScriptTextSize bytes, or null when the
// call left the argument out. Results: 1 done or true, 0 failed or false,
// unless a handler says otherwise.
#pragma once
#include <cstdint>

// Waiting, messages and the main dialog.
int AF_Sleep(int32_t ms);
int AF_MessageBox(char* text);
int AF_ZDEBUG(char* text);
int AF_PlaySound(char* first, char* second, int32_t ms);
int AF_MACIncrease(char* field);
int AF_MACDecrease(char* field);
int AF_MACSetFocus(char* field);
int AF_SetTextData(char* field, char* text);
int AF_UXMessageText(int32_t type, char* text);
int AF_UXConsoleText(int32_t mode, char* text, int32_t clear, int32_t newlineBefore, int32_t newlineAfter);
int AF_UXConsoleSetSerialMode(int32_t a, int32_t b);

// Texts and numbers.
int AF_SetString(char* out, char* text);
int AF_GetMidString(char* text, char* start, char* end, char* out);
int AF_TrimString(char* out, char* text);
int AF_TrimSelfString(char* text);
int AF_FindString(char* text, char* a, char* b);
int AF_CompareString(char* a, char* b);
int AF_ReplaceString(char* text, char* old_text, char* new_text);
int AF_CompareInteger(int32_t a, int32_t b);
int AF_Compare2Integer(char* a, char* b);
int AF_PickCharAndCompare(char* text, int32_t pos, char* c);
int AF_MakeString(char* out, char* a, char* b, char* c, char* d, char* e);  // always 0
int AF_Make2HexString(char* out, int32_t n);
int AF_Make2DecString(char* out, int32_t n);
int AF_CurrentTimeString(char* out);
int AF_CheckRetry(int32_t a, int32_t b);
int AF_SeperateString(char* text, char* sep, char* before, char* after);
int AF_IncreaseString(char* value, char* reset, char* max);

// The command shell.
int AF_RedirectDosCommand(char* command, char* expected, int32_t timeout_ms);
int AF_RedirectFindString(char* a, char* b, int32_t period_ms, int32_t count);

// Serial ports.
int AF_SerialPortOpen(int32_t port, int32_t baud, int32_t ignored);
int AF_SerialPortOpen2(int32_t port, int32_t baud, int32_t ignored, int32_t handshake);
int AF_SerialPortClose(int32_t port);  // always 0
int AF_SerialStartMonitor(int32_t port);
int AF_SerialStopMonitor(int32_t port);
int AF_SerialSendString(int32_t port, char* text, int32_t line_end);
int AF_SerialSendByte(int32_t port, char* hex);
int AF_SerialClearBuffer(int32_t port);
int AF_SerialSetBuffer(int32_t port, char* file);
int AF_SerialZViewBuffer(int32_t port, int32_t framed);
int AF_SerialSaveBuffer(int32_t port, char* out);
int AF_SerialFindString(int32_t port, char* a, char* b, int32_t period_ms, int32_t count);
int AF_SerialExFindString(int32_t port, char* text, int32_t period_ms, int32_t count);
int AF_SerialFindLineAndCopy(int32_t port, char* out, char* a, char* b);
int AF_SerialGetField(int32_t port, char* a, char* b, char* start, char* end, char* out);
int AF_SerialGetDownField(int32_t port, char* a, char* b, char* key, char* out);
int AF_SerialGetDownCountField(int32_t port, char* a, char* b, int32_t n, char* out);
int AF_SerialSendFile(int32_t port, int32_t ignored, char* file);
int AF_SerialRxSwitch(char* trigger, char* before, int32_t line_end, char* after);
int AF_SerialGetSerialBuffer(int32_t port);
int AF_SerialKersoTest1(int32_t port, char* address, int32_t port_number, int32_t length);

// The TCP throughput test.
int AF_TCPThroughputTest(char* target, int32_t bytes);
