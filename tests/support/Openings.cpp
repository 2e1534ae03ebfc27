/*
 * Wraps each way of opening a file as a plain function taking a path, and turns what it throws
 * into text. A test runs an entry of Ops through Outcome and compares the text with the entry's
 * expected start plus the path.
 */
#include "Openings.h"

#include <cstring>

#include "Classes.h"
#include "SysUtils.h"

namespace tztest {

namespace {

void Load(const std::string& Path)
{
    TMemoryStream stream;
    // Known content lets the handler tell whether a failed load touched the stream. If it did, a
    // different exception replaces the original, so the outcome no longer matches.
    stream.WriteBuffer("kept", 4);
    try {
        stream.LoadFromFile(Path);
    } catch (...) {
        if (stream.Size() != 4 || std::memcmp(stream.Memory(), "kept", 4) != 0)
            throw Exception("the content changed");
        throw;
    }
}

void Save(const std::string& Path)
{
    TMemoryStream stream;
    stream.WriteBuffer("content", 7);
    stream.SaveToFile(Path);
}

// The mode is a template argument so that each instance fits OpCase's plain function pointer.
template <TFileMode Mode>
void Open(const std::string& Path)
{
    TFileStream stream(Path, Mode);
}

}  // namespace

std::string Outcome(const std::function<void()>& Act)
{
    try {
        Act();
        return "nothing thrown";
    } catch (const EFOpenError& e) {
        return "EFOpenError: " + e.Message();
    } catch (const EFCreateError& e) {
        return "EFCreateError: " + e.Message();
    } catch (const Exception& e) {
        return "another Exception: " + e.Message();
    }
}

void PrintTo(const OpCase& Op, std::ostream* Out)
{
    *Out << Op.Name;
}

const OpCase Ops[6] = {
    {"LoadFromFile", Load, "EFOpenError: Cannot open file "},
    {"SaveToFile", Save, "EFCreateError: Cannot create file "},
    {"OpenRead", Open<fmOpenRead>, "EFOpenError: Cannot open file "},
    {"OpenWrite", Open<fmOpenWrite>, "EFOpenError: Cannot open file "},
    {"OpenReadWrite", Open<fmOpenReadWrite>, "EFOpenError: Cannot open file "},
    {"Create", Open<fmCreate>, "EFCreateError: Cannot create file "},
};

}  // namespace tztest
