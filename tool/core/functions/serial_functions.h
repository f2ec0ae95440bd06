// State that the serial script functions leave for others.
#pragma once
#include <cstdint>
#include <string>

// Copy of a capture, taken by SerialGetSerialBuffer for the wizard, which
// reads it after its script run has returned.
extern std::string g_strSerialBuffer;

// The test frame that SerialKersoTest1 sends: 0xFC, length, 0x01 0x00, the
// IPv4 address, the port, the payload, a check byte and 0xFB.
std::string BuildKersoFrame(const char* address, int32_t portNumber, const std::string& payload);
