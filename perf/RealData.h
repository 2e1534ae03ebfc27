// Real data on every machine: files that the project's declared
// dependencies install, concatenated in a fixed order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Contenders.h"

// The first Size bytes of Qt's libraries (libQt6*.so*), Python's standard
// library (/usr/lib/python3.11), the license texts of
// /usr/share/common-licenses and the headers of /usr/include, in that order,
// each folder's files sorted by path. Throws std::runtime_error saying what
// is missing when these hold fewer than Size bytes.
Bytes RealData(size_t Size);

// Regular files of Folder and below, symbolic links left out, sorted; empty
// when it does not exist.
std::vector<std::string> FilesUnder(const std::string& Folder);

// The whole file; throws std::runtime_error naming it when it cannot be read.
Bytes ReadBytes(const std::filesystem::path& Path);
