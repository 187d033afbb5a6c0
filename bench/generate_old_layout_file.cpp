// Writes a generated 0.12 file for timing the whole program:
//   generate_old_layout_file <entries> <path>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "old_layout_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <entries> <path>\n", argv[0]);
        return 2;
    }
    const std::string text = MakeOldLayoutFile(static_cast<std::int32_t>(std::atoi(argv[1])));
    // Binary mode keeps the generated CRLF endings as they are; text mode on Windows would write
    // each as CR CR LF.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing first flushes the buffered bytes, so the one test below catches a failed open, write
    // or flush.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
