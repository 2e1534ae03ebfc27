/*
 * Steps the codec's DeflateCheck to its verdict, over data given whole or fed in pieces.
 */
#include "StructureCheck.h"

#include <algorithm>

#include "DeflateCheck.h"

namespace tztest {

bool StructureCheckPasses(const uint8_t* Data, size_t Size, size_t Step, size_t& Taken)
{
    tzthreaded::DeflateCheck check(Data, Size);
    while (!check.Advance(Step)) {
    }
    return check.Passed(Taken);
}

bool StructureCheckPassesInPieces(const uint8_t* Data, size_t Size, size_t Step, size_t Piece, size_t& Taken)
{
    tzthreaded::DeflateCheck check;
    size_t fed = 0;
    do {
        const size_t count = std::min(Piece, Size - fed);
        // The last piece is flagged as such: with Size 10 and Piece 4 the feeds are 4, 4 and 2
        // bytes, the third marked last.
        check.Feed(Data + fed, count, fed + count == Size);
        fed += count;
        while (!check.Advance(Step) && !check.Hungry()) {
        }
    } while (!check.Over());
    return check.Passed(Taken);
}

}  // namespace tztest
