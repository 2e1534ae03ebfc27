// Everything the test support library offers but the bench fixture, for a
// test that uses many of its parts.
#pragma once

#include <vector>

#include "Bytes.h"
#include "Child.h"
#include "CodecUnderTest.h"
#include "Corpus.h"
#include "Data.h"
#include "Engines.h"
#include "Files.h"
#include "Generated.h"
#include "Gzip.h"
#include "Memory.h"
#include "Openings.h"
#include "Peers.h"
#include "Pump.h"
#include "RealFiles.h"
#include "Steps.h"
#include "TestStreams.h"
#include "Threads.h"
#include "Zlib.h"
#include "ZlibProbes.h"

namespace tztest {

// The words of a table of cases, for the tests in this namespace.
using ::testing::Combine;
using ::testing::TestWithParam;
using ::testing::Values;
using ::testing::ValuesIn;

// The kinds of source of a table, with Pipe, the one of FedPipe.h, added
// where the system has it (not on Windows).
template <class Kind>
std::vector<Kind> WithPipe(std::vector<Kind> Kinds, Kind Pipe)
{
#ifndef _WIN32
    Kinds.push_back(Pipe);
#else
    (void)Pipe;
#endif
    return Kinds;
}

}  // namespace tztest
