// Reads a file and parses it into the INI model, as the read-back check does
// with the original and the saved file, so that its peak memory can be
// measured from outside:  parse_file <file>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ini/ini_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const IniFile file = ParseIniFileView(bytes);
    return ReadIniSectionNames(file).empty() ? 1 : 0;
}
