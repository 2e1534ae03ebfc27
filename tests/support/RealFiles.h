// Real files for the tests on every machine: files that the project's
// declared dependencies install (scripts/install_deps.sh), and the shared
// corpora as an extra set where they are there.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "Bytes.h"

namespace tztest {

// A real file and where it comes from.
struct RealFile {
    std::string Name;     // "system/zlib.h", "corpus/canterbury/alice29.txt"
    std::string Path;     // empty when it could not be found
    std::string Package;  // the Debian package that installs it; empty for a corpus file
};

// The installed files the tests use on every machine: English prose
// (licence texts), C headers, Python sources and shared libraries (binary
// code), from 11 KiB to a few MiB. One that is missing has an empty Path.
std::vector<RealFile> SystemFiles();

// The shared corpora's files (CorpusNames()); empty without the corpora.
std::vector<RealFile> CorpusRealFiles();

// SystemFiles() followed by CorpusRealFiles().
std::vector<RealFile> AllRealFiles();

// The system file named Name ("system/zconf.h"); throws std::runtime_error
// when there is none of that name.
RealFile SystemFile(const std::string& Name);

// The file's path; throws std::runtime_error with a message that names the
// file and the package to install when it is missing.
std::string PathOf(const RealFile& File);

// The whole file; throws as PathOf, or when it cannot be read.
Bytes ReadRealFile(const RealFile& File);

// Size bytes of real text: the system's text files (prose, C, Python) one
// after another, over again until Size is reached. Throws as ReadRealFile.
Bytes RealText(size_t Size);

// Text made fit for a test's name: every character but letters and digits
// becomes '_'.
std::string AsTestName(std::string Text);

// Prints a real file by its name, for GoogleTest.
void PrintTo(const RealFile& File, std::ostream* Out);

}  // namespace tztest
