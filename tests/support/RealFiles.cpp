/*
 * Collects real files to test with, from installed packages and from the corpus, each with a name,
 * a path and the package that provides it. A file that is not found stays in the system list with
 * an empty path, and the error comes only when PathOf is asked for it. Reading goes through
 * PathOf, so a missing file stops a test with the package to install rather than passing
 * unnoticed.
 */
#include "RealFiles.h"

#include <cctype>
#include <filesystem>
#include <locale>
#include <stdexcept>

#include <zlib.h>

#include "Corpus.h"
#include "Files.h"
#include "HostSystem.h"

namespace fs = std::filesystem;

namespace tztest {
namespace {

// The shared library that holds Symbol, as the dynamic loader found it (on
// Windows, where the tests link statically, the test program).
std::string LibraryOf(void* Symbol)
{
    const std::string module = host::ModuleOf(Symbol);
    if (module.empty())
        return {};
    std::error_code ignored;
    // Follows symbolic links to the actual file. With an error code given, a failure yields an
    // empty path instead of an exception.
    return fs::canonical(module, ignored).string();
}

// Python's library folder (/usr/lib/python3.11 on Debian 12); empty when
// there is none.
// The C++ standard library's shared object that this program loaded,
// libstdc++'s or libc++'s, found by std::locale::classic: libc++ holds that
// one itself, where std::terminate, for one, is in its ABI library.
RealFile StandardLibrary()
{
    const std::string path = LibraryOf(reinterpret_cast<void*>(&std::locale::classic));
#ifdef _LIBCPP_VERSION
    return {"system/libc++.so", path, "libc++1-14"};
#else
    return {"system/libstdc++.so", path, "libstdc++6"};
#endif
}

fs::path PythonLibrary()
{
    std::error_code ignored;
    // The error code turns an unreadable or absent folder into an empty loop. Searching backwards
    // from position 0 tests for the prefix only, and requiring argparse.py passes over version
    // folders without the library itself.
    for (const auto& entry : fs::directory_iterator("/usr/lib", ignored))
        if (entry.path().filename().string().rfind("python3.", 0) == 0 &&
            fs::is_regular_file(entry.path() / "argparse.py"))
            return entry.path();
    return {};
}

std::string IfRegular(const fs::path& Path)
{
    return fs::is_regular_file(Path) ? Path.string() : std::string();
}

}  // namespace

std::vector<RealFile> SystemFiles()
{
    const fs::path python = PythonLibrary();
    auto fromPython = [&](const char* Name) {
        return python.empty() ? std::string() : IfRegular(python / Name);
    };
    return {
        {"system/GPL-3", IfRegular("/usr/share/common-licenses/GPL-3"), "base-files"},
        {"system/Apache-2.0", IfRegular("/usr/share/common-licenses/Apache-2.0"), "base-files"},
        {"system/zconf.h", IfRegular("/usr/include/zconf.h"), "zlib1g-dev"},
        {"system/zlib.h", IfRegular("/usr/include/zlib.h"), "zlib1g-dev"},
        {"system/argparse.py", fromPython("argparse.py"), "python3"},
        {"system/_pydecimal.py", fromPython("_pydecimal.py"), "python3"},
        {"system/libz.so", LibraryOf(reinterpret_cast<void*>(&zlibVersion)), "zlib1g"},
        StandardLibrary(),
    };
}

std::vector<RealFile> CorpusRealFiles()
{
    std::vector<RealFile> files;
    for (const std::string& name : CorpusNames())
        files.push_back({"corpus/" + name, CorpusFile(name), ""});
    return files;
}

std::vector<RealFile> AllRealFiles()
{
    std::vector<RealFile> files = SystemFiles();
    for (RealFile& file : CorpusRealFiles())
        files.push_back(std::move(file));
    return files;
}

RealFile SystemFile(const std::string& Name)
{
    // The list is built anew on each call and lives until the loop ends, so the match is returned
    // as a copy.
    for (RealFile& file : SystemFiles())
        if (file.Name == Name)
            return file;
    throw std::runtime_error("no system file " + Name + " among the tests' real files");
}

std::string PathOf(const RealFile& File)
{
    if (File.Path.empty())
        throw std::runtime_error(File.Name + " is missing: install the package " + File.Package +
                                 " (scripts/install_deps.sh installs what the tests need)");
    return File.Path;
}

Bytes ReadRealFile(const RealFile& File)
{
    return ReadFile(PathOf(File));
}

Bytes RealText(size_t Size)
{
    static const char* const texts[] = {"system/GPL-3",   "system/zlib.h",        "system/argparse.py",
                                        "system/zconf.h", "system/_pydecimal.py", "system/Apache-2.0"};
    Bytes text;
    // Whole passes over the texts are added until there is enough, then the excess is cut, so a
    // smaller Size gives a prefix of a larger one. Size 0 reads no file.
    while (text.size() < Size)
        for (const char* name : texts)
            text += ReadRealFile(SystemFile(name));
    text.resize(Size);
    return text;
}

std::string AsTestName(std::string Text)
{
    for (char& c : Text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return Text;
}

void PrintTo(const RealFile& File, std::ostream* Out)
{
    *Out << File.Name;
}

}  // namespace tztest
