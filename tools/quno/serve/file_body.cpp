/*
 * Reads an upload to its end while the FileBody is constructed, and keeps either the bytes or a
 * refusal. The constructor does not throw the refusal: it records a status and message, and
 * bytes() throws them when the handler asks for the file. The media type decides first whether the
 * body is kept or drained.
 */
#include "file_body.h"

#include <algorithm>
#include <cctype>

#include "http_error.h"
#include "serve_state.h"

namespace quno::serve {

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kMultipartType = "multipart/form-data";

// The media type of a Content-Type value, lower case, without its parameters.
std::string mediaType(const std::string& contentType) {
    // Without a ';' find gives npos and the whole value is kept. " Text/Plain ; charset=x" is cut
    // to " Text/Plain ", then trimmed and lowered to "text/plain".
    std::string type = contentType.substr(0, contentType.find(';'));
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    type.erase(type.begin(), std::find_if_not(type.begin(), type.end(), isSpace));
    // The reverse search stops at the last character that is not a space, and base() points just
    // past it, so only the tail is erased.
    type.erase(std::find_if_not(type.rbegin(), type.rend(), isSpace).base(), type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

}  // namespace

FileBody::FileBody(const httplib::Request& request, const httplib::ContentReader* reader,
                   httplib::Response& response)
    : bytes_(request.body) {
    const std::string type = mediaType(request.get_header_value("Content-Type"));
    if (type == kFormType || type == kMultipartType) {
        if (reader != nullptr) {
            const auto drop = [](const char*, std::size_t) { return true; };
            // The library reads a multipart body through a pair of callbacks, one for each part's
            // header and one for its content; both return true so that reading goes on to the end.
            if (type == kMultipartType)
                (void)(*reader)([](const httplib::MultipartFormData&) { return true; }, drop);
            else
                (void)(*reader)(drop);
        }
        bytes_.clear();
        response.set_header("Accept-Post", "application/octet-stream");
        refusal_ = 415;
        message_ = "the file was sent as a form (" + type +
                   "), which does not carry its bytes as they are: send them as the body with "
                   "Content-Type: application/octet-stream (curl --data-binary @FILE -H "
                   "'Content-Type: application/octet-stream')";
        return;
    }
    // Without a reader the copy of request.body made above is the file.
    if (reader == nullptr) return;
    const bool whole = (*reader)([this](const char* data, std::size_t length) {
        bytes_.append(data, length);
        return true;
    });
    if (whole) return;
    // A partial body is not kept: the bytes gathered before the failure are dropped.
    bytes_.clear();
    // The HTTP library tells a body past the upload limit by the status it leaves.
    refusal_ = response.status == 413 ? 413 : 400;
    message_ =
        refusal_ == 413 ? tooLargeText(type, 0, kMaxUpload) : "the body did not arrive whole";
}

const std::string& FileBody::bytes() const {
    if (refusal_ != 0) throw HttpError(refusal_, message_);
    return bytes_;
}

std::string tooLargeText(const std::string& contentType, std::size_t received,
                         std::size_t uploadMax) {
    // The HTTP library reads a form's body whole before it refuses it; a body past the
    // upload limit is refused unread.
    if (mediaType(contentType) == kFormType && received > 0 && received <= uploadMax)
        return std::string("a form body (") + kFormType + ") is taken up to " +
               std::to_string(CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH) +
               " bytes: send JSON as application/json, a file as application/octet-stream";
    return "the upload is larger than the server takes (" + std::to_string(uploadMax) + " bytes)";
}

}  // namespace quno::serve
