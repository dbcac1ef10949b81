// scriptref <file>: writes the script reference (every native with its arguments and results,
// from the registration lists) to the file, normally docs/script-reference.md.
#include <cstdio>
#include <fstream>

#include "script/script_reference.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: scriptref docs/script-reference.md\n");
        return 2;
    }
    const TString text = scriptReferenceMarkdown();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(text.c_str(), text.length());
    file.close();
    if (!file) {
        fprintf(stderr, "scriptref: could not write %s\n", argv[1]);
        return 1;
    }
    printf("scriptref: wrote %s (%d bytes)\n", argv[1], int(text.length()));
    return 0;
}
