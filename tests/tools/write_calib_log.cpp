// Writes "calib.csv" in the working directory through the viewer's own
// calibration log: the operator's key, one point per argument "X,Y", the key
// again.
// With --cut first the program ends without the stop and without running
// destructors, as a crash or a kill leaves the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputs/calibration_log.hpp"

int main(int argc, char** argv)
{
    const bool cut = argc > 1 && std::strcmp(argv[1], "--cut") == 0;
    toggleCalibrationLog();  // the operator's key
    for (int i = cut ? 2 : 1; i < argc; ++i) {
        unsigned long x = 0, y = 0;
        if (std::sscanf(argv[i], "%lu,%lu", &x, &y) != 2 || x > 65535 || y > 4294967295u) {
            std::fprintf(stderr, "write_calib_log: not a point X,Y: %s\n", argv[i]);
            return 2;
        }
        logCalibrationPoint(static_cast<uint16_t>(x), static_cast<uint32_t>(y));
    }
    if (cut) std::_Exit(0);  // every line is flushed as it is logged
    toggleCalibrationLog();
    return 0;
}
