// The decoders of the threaded decompressor, one forced for the length of a
// scope through the codec's test hook (the environment variable
// TZLIB_THREADED_ENGINE, read at the start of each run), so that a table of
// streams judges each decoder's verdicts on small streams too.
#pragma once

#include <ostream>
#include <string>

namespace tztest {

enum class Engine {
    Default,  // the rule the build has (libdeflate, ISA-L, zlib by size)
    NoIsal,   // as a build without ISA-L: libdeflate, else zlib
    Isal,     // ISA-L for every stream (where the library has it)
    Zlib,     // zlib's streaming inflate for every stream
};

const char* EngineName(Engine Which);
void PrintTo(Engine Which, std::ostream* Out);

// Whether this build of the library has the engine (GetEngines()).
bool EngineBuiltIn(Engine Which);

// Forces Which for the threaded runs that start while it lives; Default
// leaves the environment as it is. Set it on the test's own thread before a run.
class EngineScope {
public:
    explicit EngineScope(Engine Which);
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    bool FHad;
    std::string FBefore;
};

}  // namespace tztest
