// The store file of a module under test, read and changed by byte offset
// (tests/firmware/config/record_bytes.h), never through the firmware's structs.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/firmware/config/record_bytes.h"

namespace mgmt_test {

// The application and Wi-Fi sections of the store file.
::testing::AssertionResult ReadSections(const std::string& store, record_test::bytes* app,
                                        record_test::bytes* wifi = nullptr);
// Changes the application section in place and puts the image's CRC right,
// as an uploaded configuration image would arrive.
::testing::AssertionResult PatchApp(const std::string& store, const std::function<void(record_test::bytes&)>& change);
// The same for the Wi-Fi section.
::testing::AssertionResult PatchWifi(const std::string& store, const std::function<void(record_test::bytes&)>& change);

}  // namespace mgmt_test
