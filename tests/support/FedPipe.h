// A pipe whose far end a thread of its own feeds with bytes and then
// closes; its near end is a TPipeStream, a source that cannot seek. POSIX
// only.
#pragma once

#include <memory>
#include <thread>

#include "Bytes.h"
#include "Classes.h"

namespace tztest {

class FedPipe {
public:
    // Data must outlive the pipe.
    explicit FedPipe(const Bytes& Data);
    // Closes the near end, so that a feeder still writing ends, and joins it.
    ~FedPipe();
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    TPipeStream& Stream() { return *FStream; }

private:
    std::unique_ptr<TPipeStream> FStream;
    std::thread FFeeder;
};

}  // namespace tztest
