#include "StructureCheck.h"

#include "DeflateCheck.h"

namespace tztest {

bool StructureCheckPasses(const uint8_t* Data, size_t Size, size_t Step, size_t& Taken)
{
    tzthreaded::DeflateCheck check(Data, Size);
    while (!check.Advance(Step)) {
    }
    return check.Passed(Taken);
}

}  // namespace tztest
