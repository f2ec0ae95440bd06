// The Win32 result codes that the serial class and its callers speak.
#pragma once
#include <cstdint>

constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorInvalidFunction = 1;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorAccessDenied = 5;
constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorGenFailure = 31;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorBrokenPipe = 109;
constexpr int32_t kErrorBusy = 170;
constexpr int32_t kErrorIoDevice = 1117;
constexpr int32_t kErrorAlreadyInitialized = 1247;
constexpr int32_t kErrorTimeout = 1460;
constexpr int32_t kErrorInvalidArg = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The Win32 code closest to an errno value.
int32_t Win32FromErrno(int error);
