// Everything the test support library offers but the bench fixture, for a
// test that uses many of its parts.
#pragma once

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

}  // namespace tztest
