// Port discovery with a scripted set of present ports: the order of the two halves, the
// fallback when nothing is present, the range limits and the probe names.
#include "serial/PortDiscovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

struct DiscoveryCase {
    const char* name;
    std::set<unsigned> present;
    std::vector<unsigned> listed;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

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
    const auto probe = [&](unsigned n) { return present.count(n) != 0; };
    EXPECT_THAT(port_discovery::present_ports(probe), ElementsAreArray(GetParam().listed));
}

INSTANTIATE_TEST_SUITE_P(Ports, Discovery, ::testing::ValuesIn(discovery_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DiscoveryProbe, EachNumberIsProbedOnceAndTheHalvesRunAtTheSameTime)
{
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
    ASSERT_EQ(threads_lower.size(), 1u);
    ASSERT_EQ(threads_upper.size(), 1u);
    EXPECT_EQ(*threads_lower.begin(), std::this_thread::get_id());
    EXPECT_NE(*threads_upper.begin(), std::this_thread::get_id());
}

TEST(DiscoveryProbe, FailureInTheUpperHalfPropagates)
{
    const auto probe = [](unsigned n) -> bool {
        if (n == 200)
            throw std::runtime_error("probe failed");
        return true;
    };
    EXPECT_THROW(port_discovery::present_ports(probe), std::runtime_error);
}

TEST(DiscoveryNames, ShortFormBelowTenDeviceNamespaceFromTen)
{
    EXPECT_EQ(port_discovery::probe_name(1), L"COM1");
    EXPECT_EQ(port_discovery::probe_name(9), L"COM9");
    EXPECT_EQ(port_discovery::probe_name(10), L"\\\\.\\COM10");
    EXPECT_EQ(port_discovery::probe_name(200), L"\\\\.\\COM200");
    EXPECT_EQ(port_discovery::open_name(12), "COM12");
}

}  // namespace
