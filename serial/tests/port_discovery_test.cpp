// Port discovery with a scripted set of present ports: the order of the two halves, the
// fallback when nothing is present, the range limits, the drivers' list of ports that spares
// their numbers the probe, and the names.
#include "serial/PortDiscovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

// One scripted run: the probe answers yes for the numbers in present, and present_ports must then
// return exactly listed, in that order.
struct DiscoveryCase {
    const char* name;
    std::set<unsigned> present;
    std::vector<unsigned> listed;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

// In range_limits the probe would say yes to 0, 1, 256, 257 and 1000, yet only 1 and 256 come
// back. The fallback to 1 and 2 needs an empty result: {200} alone gives just {200}.
const DiscoveryCase discovery_cases[] = {
    {"com3_and_com7", {3, 7}, {3, 7}},
    {"none_present_offers_com1_and_com2", {}, {1, 2}},
    {"upper_half_listed_after_lower", {200, 5, 129, 128}, {5, 128, 129, 200}},
    {"range_limits", {0, 1, 256, 257, 1000}, {1, 256}},
    {"only_the_upper_half", {200}, {200}},
};

TEST_P(Discovery, ListsPresentPortsAscending)
{
    const std::set<unsigned>& present = GetParam().present;
    // Called from two threads at once, which needs no lock here because it only reads the set.
    const auto probe = [&](unsigned n) { return present.count(n) != 0; };
    EXPECT_THAT(port_discovery::present_ports(probe), ElementsAreArray(GetParam().listed));
}

INSTANTIATE_TEST_SUITE_P(Ports, Discovery, ::testing::ValuesIn(discovery_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DiscoveryProbe, EachNumberIsProbedOnceAndTheHalvesRunAtTheSameTime)
{
    // The two halves call the probe from different threads, so the lock guards the three sets it
    // writes to.
    std::mutex m;
    std::multiset<unsigned> probed;
    std::set<std::thread::id> threads_lower, threads_upper;
    const auto probe = [&](unsigned n) {
        std::lock_guard<std::mutex> lock(m);
        probed.insert(n);
        (n < port_discovery::upper_half_start ? threads_lower : threads_upper).insert(std::this_thread::get_id());
        return false;
    };
    port_discovery::present_ports(probe);
    ASSERT_EQ(probed.size(), 256u);
    EXPECT_EQ(probed.count(1), 1u);
    EXPECT_EQ(probed.count(256), 1u);
    EXPECT_EQ(*probed.begin(), 1u);
    EXPECT_EQ(*probed.rbegin(), 256u);
    // The sizes are asserted first because dereferencing begin() of an empty set is undefined.
    ASSERT_EQ(threads_lower.size(), 1u);
    ASSERT_EQ(threads_upper.size(), 1u);
    // The lower half runs on the caller's own thread and the upper half on a second one.
    EXPECT_EQ(*threads_lower.begin(), std::this_thread::get_id());
    EXPECT_NE(*threads_upper.begin(), std::this_thread::get_id());
}

TEST(DiscoveryProbe, FailureInTheUpperHalfPropagates)
{
    const auto probe = [](unsigned n) -> bool {
        // 200 lies in the upper half, so this is thrown on the second thread. An exception that
        // leaves a thread's function ends the program, so it has to be carried over to the caller.
        if (n == 200)
            throw std::runtime_error("probe failed");
        return true;
    };
    EXPECT_THROW(port_discovery::present_ports(probe), std::runtime_error);
}

// The drivers' list of ports beside the probe. A listed number is present without an open,
// which for a Bluetooth link would wait seconds for its radio connection.
struct RegisteredCase {
    const char* name;
    std::vector<std::wstring> registered;
    std::set<unsigned> probe_says_present;  // the probe's answer for the numbers it is asked
    std::vector<unsigned> listed;
    // The numbers of the valid registered names; every other number from 1 to 256 must be probed
    // exactly once.
    std::set<unsigned> never_probed;
};

class RegisteredDiscovery : public ::testing::TestWithParam<RegisteredCase> {};

// In the merging case 9 and 200 come from the list, 3 and 129 from the probe, which is not asked
// about 9. Among the bad names none counts, so 7 and 8 are probed like the rest; nothing is found
// and the fallback 1 and 2 is listed.
const RegisteredCase registered_cases[] = {
    {"listed_port_is_present_unprobed", {L"COM4"}, {}, {4}, {4}},
    {"listed_and_probed_ports_merge_ascending", {L"COM9", L"COM200"}, {3, 9, 129}, {3, 9, 129, 200}, {9, 200}},
    {"a_port_in_the_list_twice_is_listed_once", {L"COM5", L"COM5"}, {}, {5}, {5}},
    {"bad_names_are_ignored_and_their_numbers_probed",
     {L"COM0", L"COM257", L"COM007", L"com6", L"COM", L"COM1x", L"LPT1", L"\\\\.\\COM8", L"COM 2", L"COM-3", L""},
     {},
     {1, 2},
     {}},
    {"empty_list_leaves_everything_to_the_probe", {}, {12}, {12}, {}},
};

TEST_P(RegisteredDiscovery, ListedNumbersAreNeverProbed)
{
    const RegisteredCase& c = GetParam();
    std::mutex m;
    std::multiset<unsigned> probed;
    const auto probe = [&](unsigned n) {
        std::lock_guard<std::mutex> lock(m);
        probed.insert(n);
        return c.probe_says_present.count(n) != 0;
    };
    EXPECT_THAT(port_discovery::present_ports(c.registered, probe), ElementsAreArray(c.listed));
    for (unsigned n = port_discovery::first_port; n <= port_discovery::last_port; ++n)
        EXPECT_EQ(probed.count(n), c.never_probed.count(n) ? 0u : 1u) << "COM" << n;
}

INSTANTIATE_TEST_SUITE_P(Ports, RegisteredDiscovery, ::testing::ValuesIn(registered_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DiscoveryNames, RegisteredNamesGiveTheirNumberFromOneTo256)
{
    EXPECT_EQ(port_discovery::registered_number(L"COM1"), 1u);
    EXPECT_EQ(port_discovery::registered_number(L"COM12"), 12u);
    EXPECT_EQ(port_discovery::registered_number(L"COM256"), 256u);
    // The form is strict: COM in capitals, no leading zero, and nothing before the name or after
    // the digits.
    for (const wchar_t* bad : {L"COM0", L"COM257", L"COM1000", L"COM04", L"com4", L"COM", L"COM4 ", L"XCOM4"})
        EXPECT_EQ(port_discovery::registered_number(bad), std::nullopt) << std::string(bad, bad + wcslen(bad));
}

// Windows reserves only COM1 to COM9 as plain device names, so from 10 on CreateFile needs the
// device prefix. open_name leaves the prefix out, even for 12.
TEST(DiscoveryNames, ShortFormBelowTenDeviceNamespaceFromTen)
{
    EXPECT_EQ(port_discovery::probe_name(1), L"COM1");
    EXPECT_EQ(port_discovery::probe_name(9), L"COM9");
    EXPECT_EQ(port_discovery::probe_name(10), L"\\\\.\\COM10");
    EXPECT_EQ(port_discovery::probe_name(200), L"\\\\.\\COM200");
    EXPECT_EQ(port_discovery::open_name(12), "COM12");
}

}  // namespace
