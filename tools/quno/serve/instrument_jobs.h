// The operations the page can ask of the instrument, as jobs for the OperationRunner, over
// the library's memory, calibration and firmware exports, on the instrument `watch` drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection_watch.h"
#include "memory_spaces.h"
#include "operation_runner.h"
#include "readout_stream.h"

namespace quno::serve {

// Reads `count` bytes from the start of the region and keeps them for download.
OperationRunner::Job readRegionJob(const ConnectionWatch& watch, Space space, int region,
                                   uint32_t count);
// Erases the region, writes `data` at its start and reads it back to verify.
OperationRunner::Job writeRegionJob(const ConnectionWatch& watch, Space space, int region,
                                    std::vector<uint8_t> data);

OperationRunner::Job lcmStartJob(const ConnectionWatch& watch);
// Stops the calibration; the result holds the 24 calibration bytes stored in flash region 2.
OperationRunner::Job lcmStopJob(const ConnectionWatch& watch);

// Loads a firmware image (given as its bytes, and the name of its file, "" for none) for a
// burn; the result is the image as ReadyImage holds it: its size, version, SHA-256 and name,
// and how it would be burned on the driven instrument.
OperationRunner::Job firmwareLoadJob(const ConnectionWatch& watch, std::vector<uint8_t> image,
                                     std::string name);
// Burns the loaded image, `image` as its load answered. Readouts stop first (the burn has
// the instrument to itself); the result names the image, and after a success holds the
// version the restarted instrument reports.
OperationRunner::Job firmwareBurnJob(ReadoutStream& readout, const ConnectionWatch& watch,
                                     nlohmann::json image);

}  // namespace quno::serve
