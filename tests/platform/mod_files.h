// Mod folders and files for the mod tests, written where the test says (a relative path lands in
// the test's working folder).
#pragma once

#include <initializer_list>
#include <string>

#include "../support/scratch_folder.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

// Writes the bytes, making the folders on the way.
inline void writeModFile(const TString& path, const std::string& bytes = "x")
{
    createFolder(getPathFolder(path));
    ScratchFolder::writeFile(path.c_str(), bytes);
}

// A mod folder: "info.txt" with a name and an author, plus files that hold their own names.
inline void makeModFolder(const TString& folder, const char* name, std::initializer_list<const char*> files = {})
{
    writeModFile(folder + "/info.txt", std::string("name = ") + name + "\nauthor = Tester\n");
    for (const char* file : files)
        writeModFile(folder + "/" + file, std::string(file));
}
