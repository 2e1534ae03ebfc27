// Byte strings in and out of memory streams, and their comparison.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Classes.h"

namespace tztest {

// Byte strings are held in std::string: easy to build, slice and compare.
using Bytes = std::string;

// The whole content of Stream; the position is unchanged.
Bytes Content(TMemoryStream& Stream);

// Replaces the content of Stream with Data, through the stream's own
// Write, and leaves the position at the end, as writing does.
void Assign(TMemoryStream& Stream, const Bytes& Data);

// Equality of two byte strings that reports sizes and the first difference
// instead of printing megabytes.
::testing::AssertionResult SameBytes(const Bytes& Expected, const Bytes& Actual);

}  // namespace tztest
