// TZLIB_API marks what the shared library libtzlib.so exports: the public
// classes (with their type information, so that an exception thrown inside
// the library is caught by its type outside it) and the public functions of
// platform/ and codec/. The library is built with hidden visibility, so
// everything without the mark stays inside it. TZLIB_LOCAL keeps a private
// member function of a marked class inside the library too. In a static
// build the marks change nothing; a Windows build is static only.
#pragma once

#if defined(_WIN32)
#define TZLIB_API
#define TZLIB_LOCAL
#elif defined(__GNUC__) || defined(__clang__)
#define TZLIB_API __attribute__((visibility("default")))
#define TZLIB_LOCAL __attribute__((visibility("hidden")))
#else
#define TZLIB_API
#define TZLIB_LOCAL
#endif
