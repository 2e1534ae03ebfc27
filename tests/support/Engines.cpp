/*
 * Selects a decoder by setting an environment variable for the length of a scope, then puts back
 * what was there.
 */
#include "Engines.h"

#include <cstdlib>
#include <cstring>

#include "HostSystem.h"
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
    // Engines other than Isal count as present without asking the library.
    return Which != Engine::Isal || std::strstr(TZLibThreadedDecompressionStream().GetEngines(), "ISA-L");
}

EngineScope::EngineScope(Engine Which)
{
    const char* before = std::getenv(HookVariable);
    // The flag tells an unset variable from an empty one. The value is copied because changing the
    // environment may invalidate getenv's pointer.
    FHad = before != nullptr;
    if (FHad)
        FBefore = before;
    if (Which != Engine::Default)
        host::SetEnvironment(HookVariable, EngineName(Which));
}

EngineScope::~EngineScope()
{
    host::SetEnvironment(HookVariable, FHad ? FBefore.c_str() : nullptr);
}

}  // namespace tztest
