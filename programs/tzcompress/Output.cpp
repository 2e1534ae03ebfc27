/*
 * Decides whether an existing output may be replaced and builds the names of temporary files
 * beside it. Both build on Describe and NameStart, which differ per system.
 */
#include "Output.h"

namespace tzcompress {

namespace {

// Name cut to at most Most bytes, never inside a UTF-8 character.
std::string CutName(const std::string& Name, size_t Most)
{
    if (Name.size() <= Most)
        return Name;
    // Name[end] is the first byte cut off. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back: "aé" is 61 C3 A9, and with Most 2 only "a" is
    // left.
    size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(Name[end]) & 0xC0) == 0x80)
        --end;
    return Name.substr(0, end);
}

std::string RandomSuffix(std::mt19937& Random)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = letters[Random() % (sizeof letters - 1)];
    return suffix;
}

}  // namespace

std::string OutputRefusal(const std::string& Output, const FileFacts* Input, bool Force)
{
    FileFacts output;
    const Lookup found = Describe(Output, output);
    if (found != Lookup::Found)
        return found == Lookup::Missing ? "" : SystemError(Output);
    if (!output.Regular)
        return Output + " exists and is not a regular file";
    if (Input != nullptr && Input->SameFile(output))
        return "the input and " + Output + " are the same file";
    // The checks above hold even with Force; only those below can be overridden.
    if (Force)
        return "";
    if (output.Links > 1)
        return Output + " has other hard links, which a new file would split off";
    if (output.WriteProtected)
        return Output + " is write-protected";
    return "";
}

std::string FolderOf(const std::string& Path)
{
    return Path.substr(0, NameStart(Path));
}

std::string TemporaryOutput::Candidate(const std::string& Final, size_t Longest, std::mt19937& Random)
{
    const std::string folder = FolderOf(Final);
    // ".", "." and a suffix of 6 and ".part": the rest of a name that must
    // fit the folder's longest name.
    const std::string name = CutName(Final.substr(folder.size()), Longest - 13);
    // With Longest 255 the name keeps up to 242 bytes: 1 + 242 + 1 + 6 + 5 = 255.
    return folder + "." + name + "." + RandomSuffix(Random) + ".part";
}

}  // namespace tzcompress
