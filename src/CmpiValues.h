// Reading values from the binding the same way in every unit: not installed, not exported.
#ifndef TARVIKSMASH_SRC_CMPIVALUES_H
#define TARVIKSMASH_SRC_CMPIVALUES_H

#include <cmpi/CmpiData.h>
#include <cmpi/CmpiStatus.h>
#include <cmpi/cmpidt.h>

namespace TarvikSmashInternal {

// What a status without a text logs in its place.
constexpr const char* noMessage = "(no message)";

// The status's text for a log line: its message, or the placeholder when it has none.
inline const char* statusText(CmpiStatus& status) {
    const char* text = status.msg();
    return text ? text : noMessage;
}

// A uint16 value. The binding checks only the type, so a CIM NULL would give whatever its
// storage holds: it fails like a value of another type, with CMPI_RC_ERR_TYPE_MISMATCH.
inline CMPIUint16 uint16Value(const CmpiData& data) {
    if (data.isNullValue()) {
        throw CmpiStatus(CMPI_RC_ERR_TYPE_MISMATCH);
    }
    CMPIUint16 value = data;
    return value;
}

}  // namespace TarvikSmashInternal

#endif
