// What the API's handlers share: answering JSON, reading a request's JSON fields, and the
// refusals that keep one operation on the instrument at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "file_body.h"
#include "request_fields.h"
#include "serve_state.h"

namespace quno::serve {

// A route's handler. A refusal is thrown as HttpError; whatever it throws is answered by
// guarded() and never reaches the HTTP library.
using RouteHandler = void (*)(ServeState& state, const httplib::Request& request,
                              httplib::Response& response);
// The handler of a route that takes a file's bytes as its body.
using FileRouteHandler = void (*)(ServeState& state, const httplib::Request& request,
                                  const FileBody& body, httplib::Response& response);

// Runs `handle`, answering an HttpError it throws with its status and message, anything
// else it throws with 500.
void answerRefusals(httplib::Response& response, const std::function<void()>& handle);

// Answers `body` as JSON, never cached.
void answer(httplib::Response& response, int status, const nlohmann::json& body);

// The request's body as a JSON object ({} for an empty body); 400 otherwise. The fields
// themselves are read by request_fields.h.
nlohmann::json bodyObject(const httplib::Request& request);

// 503 unless the driven instrument is connected.
void requireConnected(const ServeState& state);
// 409 while any operation runs (asks that would wait behind it, as it holds the instrument).
void refuseDuringOperation(const ServeState& state);
// 409 while a burn runs.
void refuseDuringBurn(const ServeState& state);
// 503 once a stop signal came.
void refuseWhileStopping(const ServeState& state);
// 409, naming the operation that runs.
[[noreturn]] void refuseBusy(const std::string& running);

// Starts `job` in the background and answers 202 with its id, and the fields of `also`;
// 409 while another one runs.
void startOperation(ServeState& state, httplib::Response& response, const std::string& kind,
                    OperationRunner::Job job, nlohmann::json also = nlohmann::json::object());
// Runs `job` now, on this thread, and returns its status (as OperationRunner::status gives
// it); 409 while another one runs.
nlohmann::json runOperationNow(ServeState& state, const std::string& kind,
                               const OperationRunner::Job& job);

// GET /api/status's answer, which also opens every event stream.
nlohmann::json statusJson(ServeState& state);

}  // namespace quno::serve
