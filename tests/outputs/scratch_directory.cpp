/*
 * Gives a test a fresh working directory for the object's lifetime and reads back files written
 * there.
 */
#include "outputs/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDirectory::ScratchDirectory() : previous(std::filesystem::current_path())
{
    char pattern[] = "/tmp/fanview-outputs-XXXXXX";
    // mkdtemp fills in the six X in place, so the pattern must be a writable array.
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return;
    }
    path = made;
    std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory()
{
    // Leave the folder before removing it; path is still empty when mkdtemp failed.
    std::filesystem::current_path(previous);
    if (!path.empty()) std::filesystem::remove_all(path);
}

std::string readWholeFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
