#include "Engines.h"

#include <cstdlib>
#include <cstring>

#include "TZLIB.h"

namespace tztest {

namespace {

constexpr const char* HookVariable = "TZLIB_THREADED_ENGINE";

}  // namespace

const char* EngineName(Engine Which)
{
    switch (Which) {
    case Engine::NoIsal: return "noisal";
    case Engine::Isal: return "isal";
    case Engine::Zlib: return "zlib";
    case Engine::Default: break;
    }
    return "default";
}

void PrintTo(Engine Which, std::ostream* Out)
{
    *Out << EngineName(Which);
}

bool EngineBuiltIn(Engine Which)
{
    return Which != Engine::Isal || std::strstr(TZLibThreadedDecompressionStream().GetEngines(), "ISA-L");
}

EngineScope::EngineScope(Engine Which)
{
    const char* before = std::getenv(HookVariable);
    FHad = before != nullptr;
    if (FHad)
        FBefore = before;
    if (Which != Engine::Default)
        ::setenv(HookVariable, EngineName(Which), 1);
}

EngineScope::~EngineScope()
{
    if (FHad)
        ::setenv(HookVariable, FBefore.c_str(), 1);
    else
        ::unsetenv(HookVariable);
}

}  // namespace tztest
