/*
 * Moves a test into a folder of its own and back, and names and reads the files tests write. The
 * constructor remembers the old working directory before changing it, and the destructor returns
 * there before deleting the folder.
 */
#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path().string())
{
    // A new name under the system's temporary folder, on Windows as on Linux.
    std::random_device seed;
    std::mt19937_64 draw(seed());
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("fanview-test-" + std::to_string(draw()));
        std::error_code failure;
        // An existing folder gives false without an error, so a name already taken leads to
        // another draw; the error code keeps failures from throwing.
        if (std::filesystem::create_directory(candidate, failure)) path = candidate.string();
    }
    if (path.empty()) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return;
    }
    std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory()
{
    std::filesystem::current_path(previous);
    // Deletes whatever path names by now, so a test must not change that public member.
    if (!path.empty()) std::filesystem::remove_all(path);
}

std::string tempPath(const std::string& name)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string owner = test == nullptr ? "fanview" : std::string(test->test_suite_name()) + "." + test->name();
    // A slash would be read as a folder. Here "Suite/Name.Case/0" with name "a.pcap" ends in
    // "Suite_Name.Case_0_a.pcap".
    std::replace(owner.begin(), owner.end(), '/', '_');  // parameterised tests: "Suite/Name.Case/0"
    return testing::TempDir() + owner + "_" + name;
}

std::string readWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    // An empty file yields "", which keeps it apart from a missing one.
    text << in.rdbuf();
    return text.str();
}
