// Device identity: packed identifiers and text keys, the entity-to-class map, the IPMI
// availability check, and the physical element and logical device object paths.
#include <tarviksmash/SmashDevice.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace TarvikSmash {

namespace {

// ---- Packing factors
const std::uint32_t entityFactor = 10000;
const std::uint32_t sensorFactor = 256;
const std::uint32_t logRecordFactor = 100000;

// low + high * factor in 32-bit two's-complement arithmetic. The sum is formed in unsigned
// arithmetic, where wrapping is defined, and converted back.
int pack(int low, int high, std::uint32_t factor) {
    return static_cast<int>(static_cast<std::uint32_t>(low) +
                            static_cast<std::uint32_t>(high) * factor);
}

// packed - high * factor, wrapping like pack.
int unpack(int packed, int high, std::uint32_t factor) {
    return static_cast<int>(static_cast<std::uint32_t>(packed) -
                            static_cast<std::uint32_t>(high) * factor);
}

// ---- Key scanning
//
// The keys are read as sscanf would read them with "%d", "%d.%d" and "%d.%d.%d", from the
// key's C string (so the text ends at its first NUL byte), without allocating.

// White space as isspace() sees it in the C locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One "%d" conversion at p: white space, an optional sign, one or more decimal digits. On
// success stores the number (clamped to INT_MIN or INT_MAX when it does not fit), advances p
// past the digits and returns true; returns false when no digit follows.
bool scanNumber(const char*& p, int& value) {
    const char* s = p;
    while (isSpace(*s)) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!isDigit(*s)) {
        return false;
    }
    // The magnitude stops growing once it passes 2^31, which every clamped value does.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT_MAX) + 1;
    std::uint64_t magnitude = 0;
    for (; isDigit(*s); ++s) {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*s - '0');
        }
    }
    if (negative) {
        value = magnitude >= limit ? INT_MIN : -static_cast<int>(magnitude);
    } else {
        value =
            magnitude > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
    }
    p = s;
    return true;
}

// Reads count numbers joined by "." into numbers[0..count-1]; true when all were read. A "."
// must follow the number before it at once; text after the last number is ignored.
bool scanKey(const std::string& key, int* numbers, int count) {
    const char* p = key.c_str();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        if (!scanNumber(p, numbers[i])) {
            return false;
        }
    }
    return true;
}

// The longest plain decimal of an int: "-2147483648".
const std::size_t maxDecimal = 11;

// Writes value in plain decimal so that it ends just before end; returns its first character.
char* writeDecimal(int value, char* end) {
    // The magnitude in unsigned arithmetic, so INT_MIN needs no negation of a signed value.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--end = '-';
    }
    return end;
}

}  // namespace

// ---- Packed identifiers

void updateEntityDeviceId(int deviceId, int nodeId, int& entityDeviceId) {
    entityDeviceId = pack(deviceId, nodeId, entityFactor);
}

void restoreEntityDeviceId(int entityDeviceId, int nodeId, int& deviceId) {
    deviceId = unpack(entityDeviceId, nodeId, entityFactor);
}

void restoreEntityDeviceId(int entityDeviceId, int& deviceId) {
    restoreEntityDeviceId(entityDeviceId, getEntityNodeIdfromDeviceId(entityDeviceId), deviceId);
}

int getEntityNodeIdfromDeviceId(int entityDeviceId) {
    return entityDeviceId / static_cast<int>(entityFactor);
}

void updateSensorDeviceId(int deviceId, int high, int& sensorDeviceId) {
    sensorDeviceId = pack(deviceId, high, sensorFactor);
}

void restoreSensorDeviceId(int sensorDeviceId, int high, int& deviceId) {
    deviceId = unpack(sensorDeviceId, high, sensorFactor);
}

void restoreSensorDeviceId(int sensorDeviceId, int& deviceId) {
    restoreSensorDeviceId(sensorDeviceId, sensorDeviceId / static_cast<int>(sensorFactor),
                          deviceId);
}

void updateLogRecordId(int recordId, int high, int& logRecordId) {
    logRecordId = pack(recordId, high, logRecordFactor);
}

void restoreLogRecordId(int logRecordId, int& high, int& recordId) {
    const int h = logRecordId / static_cast<int>(logRecordFactor);
    const int r = unpack(logRecordId, h, logRecordFactor);
    high = h;
    recordId = r;
}

// ---- Text keys

bool parseDeviceKey(const std::string& key, int& first, int& second) {
    int n[2] = {0, 0};
    const bool ok = scanKey(key, n, 2);
    first = ok ? n[0] : 0;
    second = ok ? n[1] : 0;
    return ok;
}

bool parseSensorKey(const std::string& key, int& first, int& second, int& third) {
    int n[3] = {0, 0, 0};
    const bool ok = scanKey(key, n, 3);
    first = ok ? n[0] : 0;
    second = ok ? n[1] : 0;
    third = ok ? n[2] : 0;
    return ok;
}

bool parseLogRecordKey(const std::string& key, int& number) {
    int n[1] = {0};
    const bool ok = scanKey(key, n, 1);
    number = ok ? n[0] : 0;
    return ok;
}

std::string createDeviceKey(int first, int second) {
    char buffer[2 * maxDecimal + 1];
    char* const end = buffer + sizeof buffer;
    char* begin = writeDecimal(second, end);
    *--begin = '.';
    begin = writeDecimal(first, begin);
    return std::string(begin, end);
}

std::string createDeviceKey(int first, const char* text) {
    char buffer[maxDecimal + 1];
    char* const end = buffer + sizeof buffer;
    char* begin = end;
    *--begin = '.';
    begin = writeDecimal(first, begin);
    const std::size_t prefix = static_cast<std::size_t>(end - begin);
    const std::size_t textLength = text ? std::strlen(text) : 0;
    std::string key;
    key.reserve(prefix + textLength);
    key.append(begin, prefix);
    if (text) {
        key.append(text, textLength);
    }
    return key;
}

}  // namespace TarvikSmash
