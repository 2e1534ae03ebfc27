// gzpipe: standard input into a gzip stream on standard output, or back
// with -d: the codec over streams that cannot seek (TPipeStream).
//
//   tar c dir | gzpipe > dir.tar.gz
//   gzpipe -d < dir.tar.gz | tar t
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "TZLIB.h"

int main(int argc, char** argv)
try {
    const bool restore = argc == 2 && std::strcmp(argv[1], "-d") == 0;
    if (argc > 2 || (argc == 2 && !restore)) {
        std::fprintf(stderr, "usage: %s [-d] < IN > OUT\n", argv[0]);
        return 2;
    }
    // A reader that goes away then fails the write ("Broken pipe") rather
    // than end the program unannounced.
    std::signal(SIGPIPE, SIG_IGN);
    TPipeStream in(::dup(STDIN_FILENO), "standard input");
    TPipeStream out(::dup(STDOUT_FILENO), "standard output");
    int result;
    if (restore) {
        TZLibThreadedDecompressionStream restorer;
        result = restorer.Decompress(&in, &out, TZFormat::Detect);  // gzip or zlib
    } else {
        TZLibThreadedCompressionStream compressor;  // one worker per CPU
        result = compressor.Compress(&in, &out, 6, TZFormat::Gzip);
    }
    // Output that went out before a failure stays out; the code tells.
    if (result != 0)
        std::fprintf(stderr, "%s: %s\n", argv[0], zError(result));
    return result == 0 ? 0 : 1;
} catch (const Exception& error) {  // "Cannot write file standard output: Broken pipe"
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
}
