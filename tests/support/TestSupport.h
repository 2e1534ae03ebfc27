// Everything the test support library offers but the bench fixture, for a
// test that uses many of its parts.
#pragma once

#include "Bytes.h"
#include "Child.h"
#include "Corpus.h"
#include "Data.h"
#include "Files.h"
#include "Generated.h"
#include "Memory.h"
#include "Pump.h"
#include "RealFiles.h"
#include "Steps.h"
#include "TestStreams.h"
#include "Threads.h"
#include "Zlib.h"
#include "ZlibProbes.h"
