// The doubles of hid.dll and setupapi.dll called directly: they refuse what
// Windows refuses (record size fields of the other build, a feature buffer
// that does not fit the collection, a closed handle, a released set) with
// Windows' last error, and answer the calls the backend makes.
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/fake/temp_folder.h"
#include "sim/win32/touchpad_double.h"
#include "tests/win32_doubles/double_support.h"

namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

#if defined(_WIN64)
// The detail record is a DWORD and one CHAR: 5 bytes when packed, padded to 8 in a 64-bit build.
// The interface data record adds up to 4 + 16 + 4 bytes plus a pointer-sized field, which gives 28
// bytes in a 32-bit build and 32 in a 64-bit one.
constexpr DWORD kDetailSize = 8;
constexpr DWORD kOtherBuildDetailSize = 5;
constexpr DWORD kOtherBuildInterfaceDataSize = 28;
#else
constexpr DWORD kDetailSize = 5;
constexpr DWORD kOtherBuildDetailSize = 8;
constexpr DWORD kOtherBuildInterfaceDataSize = 32;
#endif

// Gives each test a started double on its own temporary folder and one open set of HID interfaces.
// Tests reach a collection by index: InterfaceData finds the interface, DevicePath asks for its
// path, and Open turns that into a handle the fixture closes later.
class DoubleChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[512] = {};
    const std::string commandLine = "\"" + folder_.path() + "\" --virtual-clock";
    ASSERT_TRUE(TouchpadDouble_Start(commandLine.c_str(), error, sizeof error)) << error;
    HidD_GetHidGuid(&hidGuid_);
    set_ = SetupDiGetClassDevsA(&hidGuid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp. The set is then still
    // INVALID_HANDLE_VALUE if it was never obtained, and there is nothing to release.
    if (set_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set_));
    }
    for (HANDLE h : handles_) CloseHandle(h);
    char error[512] = {};
    EXPECT_TRUE(TouchpadDouble_Stop(error, sizeof error)) << error;
  }

  // The checks in here are EXPECT, because ASSERT cannot be used in a function that returns a
  // value. After a failure the caller goes on with a record that describes no interface.
  SP_DEVICE_INTERFACE_DATA InterfaceData(DWORD index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set_, nullptr, &hidGuid_, index, &data)) << GetLastError();
    return data;
  }

  // The device path of interface `index` through the two-call detail query.
  std::string DevicePath(DWORD index) {
    SP_DEVICE_INTERFACE_DATA data = InterfaceData(index);
    DWORD required = 0;
    // This call is meant to fail: without a buffer it only reports the size needed, so its result
    // is not looked at.
    SetupDiGetDeviceInterfaceDetailA(set_, &data, nullptr, 0, &required, nullptr);
    // DWORD elements align the record for its size field. The division rounds down and the 2 makes
    // up for it: 101 bytes needed give 25 + 2 elements, which is 108 bytes.
    std::vector<DWORD> buffer(required / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // The size field takes the fixed size of the record, not the size of the buffer, which is
    // passed as an argument.
    detail->cbSize = kDetailSize;
    if (!SetupDiGetDeviceInterfaceDetailA(set_, &data, detail, required, nullptr, nullptr)) return std::string();
    return detail->DevicePath;
  }

  // Access 0 is enough for the attribute and feature calls made here. Successful handles are
  // remembered, so TearDown closes them even when an assertion leaves the test early.
  HANDLE Open(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }

  // The handle also leaves the list, otherwise TearDown would close the same value again, and
  // Windows may have given it to another object by then.
  void CloseTracked(HANDLE h) {
    CloseHandle(h);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
  }

  // The touchpad's vendor collection: its third interface.
  HANDLE OpenVendorCollection() { return Open(DevicePath(2)); }

  platform::TempFolder folder_;
  GUID hidGuid_{};
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> handles_;
};

TEST_F(DoubleChecksTest, ListsOneInterfacePerCollectionThenNoMoreItems) {
  std::vector<std::string> paths;
  for (DWORD i = 0; i < 3; ++i) paths.push_back(DevicePath(i));
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set_, nullptr, &hidGuid_, 3, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  // Each path is a file in the device folder that opens with access 0.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    // Numbering in the path starts at 1: index 0 must contain "&col01#".
    EXPECT_EQ(paths[i].rfind(folder_.path() + "\\hid#", 0), 0u) << paths[i];
    EXPECT_NE(paths[i].find("&col0" + std::to_string(i + 1) + "#"), std::string::npos) << paths[i];
    EXPECT_NE(Open(paths[i]), INVALID_HANDLE_VALUE) << paths[i];
  }
  // Another interface class lists nothing.
  GUID other = hidGuid_;
  // Flipping one bit is enough to make a different interface class.
  other.Data1 ^= 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set_, nullptr, &other, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

TEST_F(DoubleChecksTest, DetailRecordSizeFieldMustBeThisBuildsFixedSize) {
  SP_DEVICE_INTERFACE_DATA data = InterfaceData(0);
  // The size query: no buffer, the size needed, ERROR_INSUFFICIENT_BUFFER.
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set_, &data, nullptr, 0, &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  const std::string path = DevicePath(0);
  // The path starts at offset 4 in both layouts and one byte ends the string, so a path of 100
  // characters needs 105 bytes. The padding of the 64-bit record is not counted.
  EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);

  struct Case {
    DWORD cbSize;
    bool accepted;
  };
  // Besides the other build's size, the refused values include two easy mistakes: the size of the
  // whole buffer and the size of the size field alone.
  for (const Case& c : {Case{kDetailSize, true}, Case{kOtherBuildDetailSize, false}, Case{0, false},
                        Case{required, false}, Case{sizeof(DWORD), false}}) {
    std::vector<DWORD> buffer(required / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = c.cbSize;
    // The count is compared with its value just before the call, since refusals add up over the
    // cases.
    const LONG refusedBefore = TouchpadDouble_Counter("refused:detail-size");
    SetLastError(0);
    const BOOL ok = SetupDiGetDeviceInterfaceDetailA(set_, &data, detail, required, nullptr, nullptr);
    EXPECT_EQ(ok != FALSE, c.accepted) << "cbSize " << c.cbSize;
    if (c.accepted) {
      EXPECT_EQ(std::string(detail->DevicePath), path);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER)) << "cbSize " << c.cbSize;
      EXPECT_EQ(TouchpadDouble_Counter("refused:detail-size"), refusedBefore + 1);
      // The buffer was zeroed, so an empty path shows that the refused call wrote none.
      EXPECT_EQ(detail->DevicePath[0], '\0');
    }
  }
  // Too small a buffer with the right size field.
  std::vector<DWORD> small(4, 0);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(small.data());
  detail->cbSize = kDetailSize;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set_, &data, detail, sizeof(DWORD) * 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(DoubleChecksTest, InterfaceDataOfTheOtherBuildIsRefused) {
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = kOtherBuildInterfaceDataSize;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set_, nullptr, &hidGuid_, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_EQ(TouchpadDouble_Counter("refused:interface-data-size"), 1);
}

TEST_F(DoubleChecksTest, AReleasedSetIsNoLongerASet) {
  HDEVINFO second = SetupDiGetClassDevsA(&hidGuid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  // The fixture's own set is the other one. The count must end at 1, not 0: the refused second
  // release takes nothing off, and TearDown still has its set to release.
  EXPECT_EQ(TouchpadDouble_Counter("sets-open"), 2);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(second));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(second, nullptr, &hidGuid_, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(TouchpadDouble_Counter("sets-open"), 1);
}

TEST_F(DoubleChecksTest, AttributesRecordSizeFieldMustBe12) {
  HANDLE h = OpenVendorCollection();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The record is a 4-byte size and three 2-byte fields, 10 bytes padded to 12. Refusing 16 as
  // well as 8 shows that the size must match exactly and is no minimum.
  for (ULONG size : {12ul, 0ul, 8ul, 16ul}) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = size;
    SetLastError(0);
    const BOOLEAN ok = HidD_GetAttributes(h, &attributes);
    if (size == 12) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(attributes.VendorID, kVeltor);
      EXPECT_EQ(attributes.ProductID, 0xE000);
    } else {
      EXPECT_FALSE(ok) << size;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << size;
      EXPECT_EQ(attributes.VendorID, 0) << size;
    }
  }
  EXPECT_EQ(TouchpadDouble_Counter("refused:attributes-size"), 3);
}

TEST_F(DoubleChecksTest, FeatureBufferMustMatchTheCollectionsFeatureReportLength) {
  HANDLE vendor = OpenVendorCollection();
  HANDLE mouse = Open(DevicePath(0));
  ASSERT_NE(vendor, INVALID_HANDLE_VALUE);
  ASSERT_NE(mouse, INVALID_HANDLE_VALUE);
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(vendor, &preparsed));
  HIDP_CAPS caps{};
  EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
  EXPECT_FALSE(HidD_FreePreparsedData(preparsed));
  // The length counts the report ID in byte 0, so 530 bytes of data follow it.
  ASSERT_EQ(caps.FeatureReportByteLength, 531);
  EXPECT_EQ(caps.UsagePage, 0xFF01);
  EXPECT_EQ(caps.Usage, 0x0002);

  struct Case {
    HANDLE handle;
    ULONG length;
    DWORD error;  // 0: accepted
  };
  // As long as the largest length tried below, so no call is given a length beyond the buffer.
  std::vector<std::uint8_t> report(600, 0);
  // Too long and too short a buffer end in different errors. The mouse collection refuses the
  // length that fits the vendor collection, with the error of a buffer that is too long.
  for (const Case& c :
       {Case{vendor, 531, 0}, Case{vendor, 532, ERROR_INVALID_PARAMETER}, Case{vendor, 600, ERROR_INVALID_PARAMETER},
        Case{vendor, 530, ERROR_INVALID_USER_BUFFER}, Case{mouse, 531, ERROR_INVALID_PARAMETER}}) {
    for (bool set : {false, true}) {
      // Clearing for each call means that bytes found after a get were written by that get, and
      // that a set does not send back what the get before it read.
      std::fill(report.begin(), report.end(), 0);
      report[0] = 7;
      SetLastError(0);
      const BOOLEAN ok =
          set ? HidD_SetFeature(c.handle, report.data(), c.length) : HidD_GetFeature(c.handle, report.data(), c.length);
      EXPECT_EQ(ok != FALSE, c.error == 0) << c.length << (set ? " set" : " get");
      if (c.error != 0) {
        EXPECT_EQ(GetLastError(), c.error) << c.length << (set ? " set" : " get");
      } else if (!set) {
        EXPECT_EQ(report[1], 0xC3);
        EXPECT_EQ(report[2], 0x5A);
      }
    }
  }
  // Three cases (532, 600 and the mouse) are refused for both get and set, which makes 6. The
  // 530-byte case is counted apart and makes 2.
  EXPECT_EQ(TouchpadDouble_Counter("refused:feature-length"), 6);
  EXPECT_EQ(TouchpadDouble_Counter("refused:feature-length-short"), 2);
}

TEST_F(DoubleChecksTest, AClosedHandleAndAFileThatIsNoCollectionAreRefused) {
  HANDLE h = OpenVendorCollection();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 1u);
  CloseTracked(h);
  EXPECT_EQ(TouchpadDouble_OpenInterfaces(), 0u);

  // Nothing is opened between the close and these four calls, because Windows may give the value
  // of a closed handle to the next one opened.
  std::uint8_t report[531] = {7};
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  EXPECT_FALSE(HidD_GetAttributes(h, &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HidD_GetPreparsedData(h, &preparsed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HidD_SetFeature(h, report, sizeof report));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HidD_GetFeature(h, report, sizeof report));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(TouchpadDouble_Counter("refused:closed-handle"), 4);

  // An ordinary file outside the device folder.
  platform::TempFolder elsewhere;
  ASSERT_TRUE(elsewhere.WriteFile("not-a-device", "x"));
  HANDLE file = Open(elsewhere.PathOf("not-a-device"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The handle is open but belongs to no device, so the error differs from that of a closed
  // handle.
  EXPECT_FALSE(HidD_GetFeature(file, report, sizeof report));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // Closed here rather than in TearDown, because the folder holding the file is destroyed at the
  // end of this test body, before TearDown runs.
  CloseTracked(file);
}

}  // namespace
