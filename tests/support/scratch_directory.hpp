// A fresh temporary folder as the working directory for one test, so the
// fixed output names ("out.avi", "calib.csv") land there.
#pragma once

#include <string>

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();  // back to the old working directory; the folder is removed
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string path;

private:
    std::string previous;
};

// The whole content of `fileName`, or "<missing>" when it cannot be read.
std::string readWholeFile(const std::string& fileName);
