// Port discovery with the real probe and the drivers' list of ports under Wine, run by `ktrig.py
// run --file 5 --denied 3 --absent 250`: the prefix names COM3, 5, 7, 8, 9, 12 and 200
// (scripts/wine-ports.list), Wine reports every named number as present and registers it under
// SERIALCOMM; COM5 is a plain file the test can hold busy, and every open of COM3 is refused.
#include "serial/TComPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com_probe.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

TEST(Discovery, NamedPortsAreListedAscendingWithTheUpperHalfLast)
{
    TComPort port({}, {});
    port.GetComNumber();
    for (unsigned n : {3u, 5u, 7u, 8u, 9u, 12u, 200u})
        EXPECT_THAT(port.ports, Contains(n));
    EXPECT_THAT(port.ports, Not(Contains(250u)));
    EXPECT_TRUE(std::is_sorted(port.ports.begin(), port.ports.end()));
    EXPECT_TRUE(std::adjacent_find(port.ports.begin(), port.ports.end()) == port.ports.end());
    EXPECT_EQ(port.ports.back(), 200u);
}

TEST(Discovery, TwoProbesInARowAgree)
{
    TComPort port({}, {});
    port.GetComNumber();
    const std::vector<unsigned> first = port.ports;
    port.GetComNumber();
    EXPECT_EQ(port.ports, first);
}

TEST(Discovery, PortFromTenOnIsProbedInTheDeviceNamespace)
{
    EXPECT_TRUE(platform::com_port_present(12));
    EXPECT_TRUE(platform::com_port_present(200));
    EXPECT_FALSE(platform::com_port_present(250));
}

DWORD open_error(const wchar_t* name)
{
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

TEST(Discovery, PortHeldByAnotherProgramIsListed)
{
    HANDLE held = CreateFileW(L"COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The probe now meets a busy port, not a free one.
    ASSERT_EQ(open_error(L"COM5"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    TComPort port({}, {});
    port.GetComNumber();
    // Wine's driver registers COM5, so the probe itself is asked too.
    const bool probed_present = platform::com_port_present(5);
    CloseHandle(held);
    EXPECT_THAT(port.ports, Contains(5u));
    EXPECT_TRUE(probed_present);
}

TEST(Discovery, DriversRegisterTheMappedPorts)
{
    const std::vector<std::wstring> names = platform::registered_com_port_names();
    for (const wchar_t* name : {L"COM3", L"COM5", L"COM12", L"COM200"})
        EXPECT_THAT(names, Contains(std::wstring(name)));
    EXPECT_THAT(names, Not(Contains(std::wstring(L"COM250"))));
}

TEST(Discovery, PortThatRefusesEveryOpenIsListed)
{
    ASSERT_EQ(open_error(L"COM3"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(platform::com_port_present(3));
}

TEST(Discovery, InjectedProbeDecidesAndNoneGivesComOneAndTwo)
{
    TComPort port({}, {});
    port.GetComNumber([](unsigned n) { return n == 3 || n == 7; });
    EXPECT_EQ(port.ports, (std::vector<unsigned>{3, 7}));
    port.GetComNumber([](unsigned) { return false; });
    EXPECT_EQ(port.ports, (std::vector<unsigned>{1, 2}));
}

}  // namespace
