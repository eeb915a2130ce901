// The file a trace goes to: created for its owner alone, written from one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quno::platform {

class TraceFile {
public:
    virtual ~TraceFile() = default;

    // Writes all `length` bytes. False when the file takes no more: the disk is full, the
    // process's file-size limit is reached (which never raises a signal here), standard error
    // was closed. May block while the file does; the trace calls it from its writer thread only.
    virtual bool write(const char* data, std::size_t length) = 0;
};

// Opens `path` for the trace: "-" is standard error (left open at the end); any other path
// is created, or truncated, and readable and writable by its owner alone. Null when it
// cannot be opened, with `error` saying why.
std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& error);

}  // namespace quno::platform
