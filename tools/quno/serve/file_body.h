// A file's bytes sent as a request's body (a memory write, a firmware image), read as they
// come, whatever the Content-Type, except in a form's encoding: curl sends `-d @FILE` as
// application/x-www-form-urlencoded with its line ends dropped, and `-F` wraps the file in
// multipart/form-data; neither body is the file. The HTTP library would parse either, and
// refuse a form past 8 KiB as too large, so these routes read their bodies themselves.
#pragma once

#include <cstddef>
#include <string>

#include <httplib.h>

namespace quno::serve {

class FileBody {
public:
    // Reads the body at once (`reader` is null for a request without one), so that the
    // connection is ready for the next request whatever the handler then refuses.
    FileBody(const httplib::Request& request, const httplib::ContentReader* reader,
             httplib::Response& response);

    // The bytes. Throws HttpError: 415 for a form (its body was read and dropped), 413 past
    // the upload limit, 400 for a body that did not arrive whole.
    const std::string& bytes() const;

private:
    std::string bytes_;
    int refusal_ = 0;  // the status of a refusal, 0 for none
    std::string message_;
};

// The message of a 413 for a body of `contentType` with `received` bytes read when it was
// refused: a form's body has a limit of its own, far below `uploadMax`.
std::string tooLargeText(const std::string& contentType, std::size_t received,
                         std::size_t uploadMax);

}  // namespace quno::serve
