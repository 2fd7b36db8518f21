#pragma once

namespace extract {

// A callback's answer to the reading loop: anything but kOk ends the extraction.
enum class CallResult {
    kOk,
    kFail,         // the entry's properties cannot be used
    kAbort,        // the output cannot be written
    kSystemError,  // a system call on the output failed
};

// How the reading loop treats the current entry.
enum class AskMode { kExtract, kTest, kSkip };

// How the data of one entry came out of the archive.
enum class OperationResult {
    kOk,
    kUnsupportedMethod,
    kDataError,
    kCrcError,
    kUnexpectedEnd,
    kWrongPassword,  // encrypted: no password is ever defined
    kWriteError,     // the bytes could not be stored on disk
};

}  // namespace extract
