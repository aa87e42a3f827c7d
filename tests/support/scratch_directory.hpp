// Temporary places for tests: a fresh folder as the working directory for
// one test, so the fixed output names ("out.avi", "calib.csv") land there,
// and paths for files a test writes.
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

// A path in the test framework's temporary folder for the file `name` of the
// running test, named after its suite and test: tests of other programs and
// other tests never write the same file.
std::string tempPath(const std::string& name);

// The whole content of `fileName`, or "<missing>" when it cannot be read.
std::string readWholeFile(const std::string& fileName);
