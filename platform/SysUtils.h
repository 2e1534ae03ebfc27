// Exceptions raised by the platform layer.
//
// Every failure of the stream layer is an Exception carrying a message text
// meant for a person: "Cannot open file raw.dat". Catch Exception to handle
// them all; the derived classes tell the kinds apart where that matters.
#pragma once

#include <exception>
#include <string>

#include "TZExport.h"

class TZLIB_API Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A stream operation that cannot be carried out (a short read or write, a
// position before the start).
class TZLIB_API EStreamError : public Exception {
public:
    using Exception::Exception;
};

// "Cannot open file <name>": the file does not exist, cannot be read or is
// not a regular file.
class TZLIB_API EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& FileName);
};

// "Cannot create file <name>": the file cannot be created or truncated, or
// the name exists and is not a regular file.
class TZLIB_API EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& FileName);
};

// Reading failed part-way; the message names the file or the stream.
class TZLIB_API EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Writing failed part-way (disk full, I/O error); the message names the file
// or the stream.
class TZLIB_API EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// "Out of memory while expanding memory stream": a memory stream could not
// grow to the size asked for, or that size cannot be represented.
class TZLIB_API EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};
