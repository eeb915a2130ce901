// The API's handlers, one for each route of the table in api_routes.cpp, where each route's
// method, path and body are listed.
#pragma once

#include "api_support.h"

namespace quno::serve {

// instrument_routes.cpp
void handleStatus(ServeState& state, const httplib::Request& request, httplib::Response& response);
// The server may run handlers on several threads at once, all with the same ServeState, so
// whatever a handler changes there must be atomic or locked. The request guard has already passed
// the request by then.
void handleIdentity(ServeState& state, const httplib::Request& request,
                    httplib::Response& response);
void handleInstruments(ServeState& state, const httplib::Request& request,
                       httplib::Response& response);
void handlePick(ServeState& state, const httplib::Request& request, httplib::Response& response);

// event_route.cpp
void handleEvents(ServeState& state, const httplib::Request& request, httplib::Response& response);

// operation_routes.cpp
void handleReadoutStart(ServeState& state, const httplib::Request& request,
                        httplib::Response& response);
void handleReadoutStop(ServeState& state, const httplib::Request& request,
                       httplib::Response& response);
void handleMemoryRead(ServeState& state, const httplib::Request& request,
                      httplib::Response& response);
// The upload comes in as `body`, beside the request. The server's payload limit is kMaxUpload,
// held by a static_assert to at least 0x1E8000 (1,998,848) bytes, so an image of the whole of
// flash region 3 fits.
void handleMemoryWrite(ServeState& state, const httplib::Request& request, const FileBody& body,
                       httplib::Response& response);
void handleOperation(ServeState& state, const httplib::Request& request,
                     httplib::Response& response);
void handleOperationData(ServeState& state, const httplib::Request& request,
                         httplib::Response& response);
void handleLcmStart(ServeState& state, const httplib::Request& request,
                    httplib::Response& response);
void handleLcmStop(ServeState& state, const httplib::Request& request, httplib::Response& response);

// firmware_routes.cpp
void handleFirmwareLoad(ServeState& state, const httplib::Request& request, const FileBody& body,
                        httplib::Response& response);
// A burn cannot be broken off once begun: after a stop signal runServe waits for the running
// operation, and only then closes the event streams, stops the server and reports the outcome with
// the Interrupted exit code.
void handleFirmwareBurn(ServeState& state, const httplib::Request& request,
                        httplib::Response& response);

}  // namespace quno::serve
