// Copies a file as the backup is taken, so that the copy's own peak memory
// and time can be measured from outside:  copy_file <from> <to>
#include <cstdio>
#include <string>

#include "ini/text_encoding.h"
#include "os/os.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <from> <to>\n", argv[0]);
        return 2;
    }
    const FileOutcome copied = CopyFileReplacing(DecodeUtf8Lossless(argv[1]), DecodeUtf8Lossless(argv[2]));
    if (copied) return 0;
    std::fprintf(stderr, "%s\n", EncodeUtf8Lossless(copied.reason).c_str());
    return 1;
}
