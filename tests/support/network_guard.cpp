// Linux only: the Windows test programs run under Wine, started by tests
// that check the namespace themselves (tests/windows/wine_run.py).
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <set>
#include <string>

void requireLoopbackOnlyNetwork()
{
    ifaddrs* addresses = nullptr;
    ASSERT_EQ(getifaddrs(&addresses), 0);
    std::set<std::string> names;
    for (ifaddrs* a = addresses; a != nullptr; a = a->ifa_next) names.insert(a->ifa_name);
    freeifaddrs(addresses);
    ASSERT_EQ(names, std::set<std::string>{"lo"}) << "run socket tests through scripts/netns-run";
}
