// Stand-ins for everything the driver calls, linked in place of the real
// modules so a test can script a run and see every call in order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "intake/packet.hpp"

namespace driverFakes {

struct Script {
    bool socketOpens = true;
    std::deque<PacketPair*> pairs;  // handed out by waitForPair, one per pass
    std::deque<int> keys;           // returned by waitForKey; -1 once empty
    int64_t ticksPerPass = 0;       // ticks that pass between a pass's start and its meter update
    double tickFrequency = 1e9;
    int stopAfterLooks = -1;        // with no pair left: stop signal after this many looks (-1: never)
    bool windowClosedWhileWaiting = false;
};

extern Script script;
extern std::vector<std::string> calls;  // every call, in order, with its arguments where they matter

void reset();

}  // namespace driverFakes
