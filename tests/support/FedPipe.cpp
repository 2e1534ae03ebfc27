#include "FedPipe.h"

#include <csignal>
#include <stdexcept>

#include <unistd.h>

namespace tztest {

FedPipe::FedPipe(const Bytes& Data)
{
    // A feeder whose reader has gone fails its write rather than end the
    // test program.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    FStream = std::make_unique<TPipeStream>(ends[0], "the source pipe");
    FFeeder = std::thread([far = ends[1], &Data] {
        for (size_t at = 0; at < Data.size();) {
            const ssize_t n = ::write(far, Data.data() + at, Data.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        ::close(far);
    });
}

FedPipe::~FedPipe()
{
    FStream.reset();
    FFeeder.join();
}

}  // namespace tztest
