// Dates and times of the provider host: their CIM text, and CMPIDateTime.
#include "Host.h"

#include <cstdio>
#include <ctime>

namespace TarvikTestKit {
namespace Hosted {

// ---- Dates and times: microseconds since 1970-01-01 UTC, or of an interval.

std::string dateTimeText(CMPIUint64 micros, bool interval) {
    char buf[96];
    const unsigned long long us = micros % 1000000;
    unsigned long long s = micros / 1000000;
    if (interval) {
        // For example, 93784000005 microseconds are 93784 s and 5 us: 1 day, 2 h, 3 min, 4 s,
        // written as 00000001020304.000005:000.
        std::snprintf(buf, sizeof buf, "%08llu%02llu%02llu%02llu.%06llu:000", s / 86400,
                      (s / 3600) % 24, (s / 60) % 60, s % 60, us);
    } else {
        time_t t = static_cast<time_t>(s);
        struct tm tm;
        // gmtime_r gives UTC, which is why the offset is always +000, and it fills a local struct,
        // so threads do not share a result. Zero gives 19700101000000.000000+000.
        gmtime_r(&t, &tm);
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06llu+000", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
    }
    return buf;
}

// Accepts the 25-character form that dateTimeText writes, with other UTC offsets as well. micros
// and interval are set only when it returns true.
bool parseDateTime(const char* text, CMPIUint64& micros, bool& interval) {
    if (!text || std::strlen(text) != 25 || text[14] != '.') {
        return false;
    }
    for (int i = 0; i < 25; ++i) {
        // Position 14 was checked above and position 21 is checked below. Everything else must be
        // a digit, which num relies on, so text with asterisks for unknown fields is refused.
        if (i != 14 && i != 21 && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    auto num = [text](int from, int len) {
        unsigned long long n = 0;
        for (int i = from; i < from + len; ++i) {
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return n;
    };
    const unsigned long long us = num(15, 6);
    if (text[21] == ':') {
        interval = true;
        micros =
            (((num(0, 8) * 24 + num(8, 2)) * 60 + num(10, 2)) * 60 + num(12, 2)) * 1000000 + us;
        return true;
    }
    if (text[21] != '+' && text[21] != '-') {
        return false;
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(num(0, 4)) - 1900;
    tm.tm_mon = static_cast<int>(num(4, 2)) - 1;
    tm.tm_mday = static_cast<int>(num(6, 2));
    tm.tm_hour = static_cast<int>(num(8, 2));
    tm.tm_min = static_cast<int>(num(10, 2));
    tm.tm_sec = static_cast<int>(num(12, 2));
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
    long long s = static_cast<long long>(timegm(&tm));
    const long long offset = static_cast<long long>(num(22, 3)) * 60;
    // The offset is in minutes ahead of UTC, so it is subtracted: 12:00 with +060 loses 3600 s and
    // is stored as 11:00 UTC. The offset itself is not kept.
    s -= text[21] == '+' ? offset : -offset;
    interval = false;
    micros = static_cast<CMPIUint64>(s) * 1000000 + us;
    return true;
}

// ---- CMPIDateTime

CMPIDateTime* dtClone(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = checked<DateTimeObj>(d, rc);
    if (!o) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return &make<DateTimeObj>(o->host, o->micros, o->interval)->enc;
}
CMPIUint64 dtBinary(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = objOf<DateTimeObj>(d);
    setRc(rc, o ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    // Zero is also the valid time 1970-01-01, so only rc tells a bad handle from that date.
    return o ? o->micros : 0;
}
CMPIString* dtString(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = checked<DateTimeObj>(d, rc);
    if (!o) {
        return nullptr;
    }
    setRc(rc, CMPI_RC_OK);
    return newString(o->host, dateTimeText(o->micros, o->interval).c_str());
}
CMPIBoolean dtIsInterval(const CMPIDateTime* d, CMPIStatus* rc) {
    DateTimeObj* o = objOf<DateTimeObj>(d);
    setRc(rc, o ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return o && o->interval ? 1 : 0;
}

// The entries are matched by position, so their order must follow the members of CMPIDateTimeFT.
CMPIDateTimeFT DateTimeObj::ft = {
    CMPICurrentVersion, releaseOf<DateTimeObj>, dtClone, dtBinary, dtString, dtIsInterval};

}  // namespace Hosted
}  // namespace TarvikTestKit
