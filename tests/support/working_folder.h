// Runs a test inside another working folder (for code that reads relative paths) and returns
// to the old one when it ends. The working folder is the process's: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path)
    {
        char buffer[4096];
        mOld = getcwd(buffer, sizeof buffer) ? buffer : ".";
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~WorkingFolder() { EXPECT_EQ(chdir(mOld.c_str()), 0); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::string& previous() const { return mOld; }

private:
    std::string mOld;
};
