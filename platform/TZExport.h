// TZLIB_API marks what the shared library libtzlib.so exports: the public
// classes (with their type information, so that an exception thrown inside
// the library is caught by its type outside it) and the public functions of
// platform/ and codec/. The library is built with hidden visibility, so
// everything without the mark stays inside it. In a static build the mark
// changes nothing.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TZLIB_API __attribute__((visibility("default")))
#else
#define TZLIB_API
#endif
