#include "link/discovery_identity.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace quno {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The run of digits at `at` in `text`, without its leading zeros: [begin, end).
struct DigitRun {
    std::size_t begin, end, next;
};

DigitRun digitRun(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    std::size_t begin = at;
    while (begin + 1 < end && text[begin] == '0') ++begin;
    return {begin, end, end};
}

// -1, 0 or 1 as the runs compare as numbers: the longer one (zeros stripped) is the larger,
// equal lengths compare digit by digit. No conversion, so no run is too long.
int compareRuns(const std::string& a, const DigitRun& ra, const std::string& b,
                const DigitRun& rb) {
    const std::size_t la = ra.end - ra.begin, lb = rb.end - rb.begin;
    if (la != lb) return la < lb ? -1 : 1;
    const int digits = a.compare(ra.begin, la, b, rb.begin, lb);
    return digits < 0 ? -1 : digits > 0 ? 1 : 0;
}

}  // namespace

InstrumentIdentity identityOf(const platform::DeviceInterface& present) {
    InstrumentIdentity identity;
    identity.port = present.openPath;
    identity.interfacePath = present.interfacePath;
    identity.serialNumber = present.serialNumber;
    identity.location = present.location;
    identity.comNumber = present.comNumber;
    return identity;
}

bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const DigitRun ra = digitRun(a, i), rb = digitRun(b, j);
            if (const int order = compareRuns(a, ra, b, rb)) return order < 0;
            i = ra.next;
            j = rb.next;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();  // the shorter rest comes first
    // Equal as numbers ("01" and "1"): the shorter text first, so the order is strict.
    return a.size() < b.size();
}

void sortForDiscovery(std::vector<platform::DeviceInterface>& interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const platform::DeviceInterface& x, const platform::DeviceInterface& y) {
                         if (x.location.empty() || y.location.empty())
                             return !x.location.empty() && y.location.empty();
                         return naturalLess(x.location, y.location);
                     });
}

bool isSameInstrument(const InstrumentIdentity& held, const platform::DeviceInterface& present) {
    if (!held.serialNumber.empty()) return present.serialNumber == held.serialNumber;
    if (!held.location.empty()) return present.location == held.location;
    return !held.interfacePath.empty() && present.interfacePath == held.interfacePath;
}

bool isSameInstrumentInPlace(const InstrumentIdentity& held,
                             const platform::DeviceInterface& present) {
    // A serial number can be cloned, and a socket can take another instrument: where both are
    // held, both must agree.
    if (!held.serialNumber.empty() || !held.location.empty())
        return (held.serialNumber.empty() || present.serialNumber == held.serialNumber) &&
               (held.location.empty() || present.location == held.location);
    return !held.interfacePath.empty() && present.interfacePath == held.interfacePath;
}

}  // namespace quno
