/*
 * Builds a block of test data of an exact size from files already installed on the machine.
 * RealData lists the Qt libraries first, then the files of three fixed folders, and appends their
 * contents until the size is reached. Every listing is sorted, because directory iteration has no
 * defined order and the same files must give the same bytes.
 */
#include "RealData.h"

#include <algorithm>
#include <stdexcept>

#include "Files.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> QtLibraries()
{
    std::vector<std::string> files;
    // With the error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu", error)) {
        std::string name = entry.path().filename().string();
        // Symbolic links are left out, so that no library is read twice.
        if (name.rfind("libQt6", 0) == 0 && name.find(".so") != std::string::npos && !entry.is_symlink() &&
            entry.is_regular_file())
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> FilesUnder(const std::string& Folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // An error while advancing ends the walk, and the files found so far are returned.
    for (fs::recursive_directory_iterator it(Folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_symlink() && it->is_regular_file())
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

Bytes ReadBytes(const fs::path& Path)
{
    const std::string data = tztest::ReadFile(Path);
    return Bytes(data.begin(), data.end());
}

Bytes RealData(size_t Size)
{
    std::vector<std::string> files = QtLibraries();
    for (const char* folder : {"/usr/lib/python3.11", "/usr/share/common-licenses", "/usr/include"})
        for (std::string& file : FilesUnder(folder))
            files.push_back(std::move(file));
    Bytes data;
    data.reserve(Size);
    for (const std::string& file : files) {
        // Stops before reading files that are no longer needed; a Size of 0 reads none.
        if (data.size() >= Size)
            break;
        const std::string content = tztest::ReadFile(file);
        // The last file is cut to fit: with Size 100 and 70 bytes held, a file of 50 gives its
        // first 30.
        data.insert(data.end(), content.begin(),
                    content.begin() + ptrdiff_t(std::min(content.size(), Size - data.size())));
    }
    if (data.size() < Size)
        throw std::runtime_error("real data: the files of libQt6*.so*, /usr/lib/python3.11, "
                                 "/usr/share/common-licenses and /usr/include hold " +
                                 std::to_string(data.size()) + " bytes, fewer than the " +
                                 std::to_string(Size) +
                                 " needed; scripts/install_deps.sh installs the packages that bring them");
    return data;
}
