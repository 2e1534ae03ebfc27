// What the test support needs of the system it runs on, one file per
// system (posix/HostSystem.cpp, windows/HostSystem.cpp). Internal to the
// support library.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tztest::host {

// Sets the environment variable Name to Value, or removes it where Value
// is null.
void SetEnvironment(const char* Name, const char* Value);

// The file of the shared library (or, linked statically, the program) that
// holds Symbol; empty when the system cannot tell.
std::string ModuleOf(void* Symbol);

// A fresh, empty directory of this user's under the temporary one; throws
// std::runtime_error when none can be made.
std::filesystem::path MakeTempDirectory();

// The size of a memory page.
size_t PageSize();

// Whether the page at Address is part of this process's address space.
bool Mapped(const void* Address);

}  // namespace tztest::host
