// Fuzz target for the key parsers and createDeviceKey. On every input:
// - the parsers do not crash, and on a false result every output is 0;
// - where every number in the input fits an int (checked here on the digits), each parser
//   agrees with sscanf and its format, on the result and on every number;
// - the keys that createDeviceKey builds from numbers taken from the input parse back to those
//   numbers, and the text form is the number, ".", and the text up to its first NUL byte.
// A violation prints what differs and aborts, which libFuzzer reports as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarviksmash/SmashDevice.h>

#include "../tests/NumbersFit.h"

using namespace TarvikSmash;

namespace {

[[noreturn]] void fail(const char* what, const std::string& key) {
    std::fprintf(stderr, "fuzz_keys: %s on a key of %zu bytes:", what, key.size());
    for (unsigned char c : key) {
        std::fprintf(stderr, " %02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

using TestSupport::numbersFit;

void checkParsers(const std::string& key) {
    int d[2] = {7, 7};
    const bool device = parseDeviceKey(key, d[0], d[1]);
    if (!device && (d[0] != 0 || d[1] != 0)) {
        fail("parseDeviceKey false with a non-zero output", key);
    }
    int s[3] = {7, 7, 7};
    const bool sensor = parseSensorKey(key, s[0], s[1], s[2]);
    if (!sensor && (s[0] != 0 || s[1] != 0 || s[2] != 0)) {
        fail("parseSensorKey false with a non-zero output", key);
    }
    int l = 7;
    const bool log = parseLogRecordKey(key, l);
    if (!log && l != 0) {
        fail("parseLogRecordKey false with a non-zero output", key);
    }
    // A sensor key is a device key is a log record key, with the same leading numbers.
    if (sensor && (!device || d[0] != s[0] || d[1] != s[1])) {
        fail("sensor key that is no device key", key);
    }
    if (device && (!log || l != d[0])) {
        fail("device key that is no log record key", key);
    }

    if (!numbersFit(key)) {
        return;
    }
    int o[3] = {0, 0, 0};
    const bool scannedDevice = std::sscanf(key.c_str(), "%d.%d", &o[0], &o[1]) == 2;
    if (scannedDevice != device || (device && (o[0] != d[0] || o[1] != d[1]))) {
        fail("parseDeviceKey differs from sscanf", key);
    }
    o[0] = o[1] = o[2] = 0;
    const bool scannedSensor = std::sscanf(key.c_str(), "%d.%d.%d", &o[0], &o[1], &o[2]) == 3;
    if (scannedSensor != sensor || (sensor && (o[0] != s[0] || o[1] != s[1] || o[2] != s[2]))) {
        fail("parseSensorKey differs from sscanf", key);
    }
    o[0] = 0;
    const bool scannedLog = std::sscanf(key.c_str(), "%d", &o[0]) == 1;
    if (scannedLog != log || (log && o[0] != l)) {
        fail("parseLogRecordKey differs from sscanf", key);
    }
}

void checkCreatedKeys(const std::uint8_t* data, std::size_t size, const std::string& input) {
    if (size < 8) {
        return;
    }
    std::uint32_t u[2];
    std::memcpy(u, data, sizeof u);
    const int first = static_cast<int>(u[0]);
    const int second = static_cast<int>(u[1]);

    const std::string key = createDeviceKey(first, second);
    int a = 0, b = 0;
    if (!parseDeviceKey(key, a, b) || a != first || b != second) {
        fail("createDeviceKey(int, int) does not parse back", key);
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d", first, second);
    if (key != expected) {
        fail("createDeviceKey(int, int) is not plain decimal", key);
    }

    const char* text = input.c_str() + 8;  // the rest of the input, up to its first NUL
    const std::string textKey = createDeviceKey(first, text);
    std::snprintf(expected, sizeof expected, "%d.", first);
    if (textKey != std::string(expected) + text) {
        fail("createDeviceKey(int, text) is not number, dot, text", textKey);
    }
    int n = 0;
    if (!parseLogRecordKey(textKey, n) || n != first) {
        fail("createDeviceKey(int, text) does not parse back its number", textKey);
    }
    if (createDeviceKey(first, nullptr) != expected) {
        fail("createDeviceKey(int, null) is not number and dot", textKey);
    }
    checkParsers(textKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkParsers(input);
    checkCreatedKeys(data, size, input);
    return 0;
}
