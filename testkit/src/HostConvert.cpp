// The provider host's conversions between CMPIData and the plain values of the CIMOM.
#include "Host.h"

#include <stdexcept>

namespace TarvikTestKit {
namespace Hosted {

// ---- Value <-> CMPIData

CMPIType storedType(CMPIType type) {
    // Only the borrowed-text types change: CMPI_chars becomes CMPI_string and CMPI_charsA becomes
    // CMPI_stringA, so a Value never has to record which of the two forms the provider passed.
    // Other types, arrays included, come back as they are.
    if (type == CMPI_chars) {
        return CMPI_string;
    }
    if (type == CMPI_charsA) {
        return CMPI_stringA;
    }
    return type;
}

// Copies what the C value refers to into a Value, so the result does not depend on the provider's
// handle afterwards. A null pointer, or a handle for which objOf gives nothing, turns into a CIM
// NULL that still carries its type.
Value fromC(const CMPIValue* value, CMPIType type) {
    Value v;
    v.type = storedType(type);
    if (!value) {
        return Value::nullOf(v.type);
    }
    // Arrays are taken out first because the switch below lists scalar types only. The elements
    // are copied under the array's own lock, so another thread cannot change them halfway through.
    if (type & CMPI_ARRAY) {
        ArrayObj* a = objOf<ArrayObj>(value->array);
        if (!a) {
            return Value::nullOf(v.type);
        }
        std::lock_guard<std::mutex> lock(a->mutex);
        v.elements = a->elements;
        return v;
    }
    // The switch is on the type as passed, not on v.type: CMPI_chars and CMPI_string are stored
    // alike but read from the pointer in different ways.
    switch (type) {
        case CMPI_boolean:
            v.boolean = value->boolean != 0;
            break;
        case CMPI_char16:
            v.uint = value->char16;
            break;
        case CMPI_real32:
            v.real = value->real32;
            break;
        case CMPI_real64:
            v.real = value->real64;
            break;
        case CMPI_uint8:
            v.uint = value->uint8;
            break;
        case CMPI_uint16:
            v.uint = value->uint16;
            break;
        case CMPI_uint32:
            v.uint = value->uint32;
            break;
        case CMPI_uint64:
            v.uint = value->uint64;
            break;
        case CMPI_sint8:
            v.sint = value->sint8;
            break;
        case CMPI_sint16:
            v.sint = value->sint16;
            break;
        case CMPI_sint32:
            v.sint = value->sint32;
            break;
        case CMPI_sint64:
            v.sint = value->sint64;
            break;
        case CMPI_chars:
            // As in sfcb: for CMPI_chars the value pointer is the text itself.
            v.text = reinterpret_cast<const char*>(value);
            break;
        case CMPI_string:
            // A string of the host's that was released is CIM NULL; one made elsewhere is read.
            if (!value->string ||
                (value->string->ft == &StringObj::ft && !stringObj(value->string))) {
                return Value::nullOf(CMPI_string);
            }
            // A string object without text is not the same as CIM NULL. nullText keeps the two
            // apart, and toC uses it to build a string whose text is NULL again.
            v.nullText = value->string->hdl == nullptr;
            v.text = v.nullText ? "" : static_cast<const char*>(value->string->hdl);
            break;
        case CMPI_instance: {
            InstanceObj* i = objOf<InstanceObj>(value->inst);
            if (!i) {
                return Value::nullOf(type);
            }
            std::lock_guard<std::mutex> lock(i->mutex);
            // The instance is copied while its lock is held, so later changes to the provider's
            // object do not show in the Value.
            v.instance = std::make_shared<InstanceValue>(i->value);
            break;
        }
        case CMPI_ref: {
            PathObj* p = objOf<PathObj>(value->ref);
            if (!p) {
                return Value::nullOf(type);
            }
            std::lock_guard<std::mutex> lock(p->mutex);
            v.ref = std::make_shared<Path>(p->value);
            break;
        }
        case CMPI_dateTime: {
            DateTimeObj* d = objOf<DateTimeObj>(value->dateTime);
            if (!d) {
                return Value::nullOf(type);
            }
            // A date travels as its CIM text, and toC parses that text to get the microseconds
            // back.
            v.text = dateTimeText(d->micros, d->interval);
            v.interval = d->interval;
            break;
        }
        default:
            break;
    }
    return v;
}

CMPIData notFoundData() {
    CMPIData d;
    std::memset(&d, 0, sizeof d);
    d.type = CMPI_null;
    d.state = CMPI_notFound;
    return d;
}

// Builds the C form of a Value. Strings, arrays, instances, paths and dates become new objects
// made on h, while numbers sit directly in the CMPIData. fromModel is handed on to instances only.
CMPIData toC(Host* h, const Value& v, bool fromModel) {
    CMPIData d;
    std::memset(&d, 0, sizeof d);
    // A missing value is handled before a null one: it has no type of its own, whereas a null
    // keeps v.type.
    if (v.notFound) {
        return notFoundData();
    }
    d.type = static_cast<CMPIType>(v.type);
    if (v.null) {
        d.state = CMPI_nullValue;
        return d;
    }
    d.state = CMPI_goodValue;
    if (v.type & CMPI_ARRAY) {
        // The array object records its element type, so the array flag is cleared first:
        // CMPI_uint32A gives CMPI_uint32, and CMPI_charsA gives CMPI_string through storedType. No
        // lock is needed, since no other thread has seen the new array yet.
        ArrayObj* a = make<ArrayObj>(h, storedType(static_cast<CMPIType>(v.type & ~CMPI_ARRAY)));
        a->elements = v.elements;
        d.value.array = &a->enc;
        return d;
    }
    switch (v.type) {
        case CMPI_boolean:
            d.value.boolean = v.boolean ? 1 : 0;
            break;
        case CMPI_char16:
            d.value.char16 = static_cast<CMPIChar16>(v.uint);
            break;
        case CMPI_real32:
            d.value.real32 = static_cast<CMPIReal32>(v.real);
            break;
        case CMPI_real64:
            d.value.real64 = v.real;
            break;
        case CMPI_uint8:
            // The cast keeps only the low bits, so 300 would become 44 here. A Value that fromC
            // filled from the same type always fits.
            d.value.uint8 = static_cast<CMPIUint8>(v.uint);
            break;
        case CMPI_uint16:
            d.value.uint16 = static_cast<CMPIUint16>(v.uint);
            break;
        case CMPI_uint32:
            d.value.uint32 = static_cast<CMPIUint32>(v.uint);
            break;
        case CMPI_uint64:
            d.value.uint64 = v.uint;
            break;
        case CMPI_sint8:
            d.value.sint8 = static_cast<CMPISint8>(v.sint);
            break;
        case CMPI_sint16:
            d.value.sint16 = static_cast<CMPISint16>(v.sint);
            break;
        case CMPI_sint32:
            d.value.sint32 = static_cast<CMPISint32>(v.sint);
            break;
        case CMPI_sint64:
            d.value.sint64 = v.sint;
            break;
        case CMPI_chars:
        case CMPI_string:
            d.type = CMPI_string;
            d.value.string = newString(h, v.nullText ? nullptr : v.text.c_str());
            break;
        case CMPI_instance:
            if (v.instance) {
                // The state was already set to good above, so an instance or reference without
                // content has to reset it to null.
                d.value.inst = &make<InstanceObj>(h, *v.instance, fromModel)->enc;
            } else {
                d.state = CMPI_nullValue;
            }
            break;
        case CMPI_ref:
            if (v.ref) {
                d.value.ref = &make<PathObj>(h, *v.ref)->enc;
            } else {
                d.state = CMPI_nullValue;
            }
            break;
        case CMPI_dateTime: {
            CMPIUint64 micros = 0;
            bool interval = false;
            // Whether the result is an interval comes from the text, not from v.interval. Text
            // that does not parse leaves the type as CMPI_dateTime and marks the state bad.
            if (parseDateTime(v.text.c_str(), micros, interval)) {
                d.value.dateTime = &make<DateTimeObj>(h, micros, interval)->enc;
            } else {
                d.state = CMPI_badValue;
            }
            break;
        }
        default:
            d.state = CMPI_badValue;
            break;
    }
    return d;
}

}  // namespace Hosted

using namespace Hosted;

// The state is tested by bits, as flags can be combined with others such as CMPI_keyValue. A null
// pointer counts as not found. A missing context entry arrives as a null Value instead, because
// entryData replaces its state with CMPI_nullValue.
Value ProviderHost::valueOf(const CMPIData* d) {
    Value v;
    if (!d || (d->state & CMPI_notFound)) {
        v.notFound = true;
        return v;
    }
    if (d->state & CMPI_nullValue) {
        return Value::nullOf(storedType(d->type));
    }
    // In a CMPIData a CMPI_chars value holds the text's pointer; fromC takes the text itself.
    if (d->type == CMPI_chars) {
        return fromC(reinterpret_cast<const CMPIValue*>(d->value.chars), d->type);
    }
    return fromC(&d->value, d->type);
}

// Throws before writing to data, so the caller's CMPIData is unchanged when the broker has no
// host. Objects behind the result are made on that broker's host.
void ProviderHost::dataOf(const CMPIBroker* broker, const Value& value, CMPIData* data) {
    Host* h = hostOf(broker);
    if (!h) {
        throw std::invalid_argument("ProviderHost::dataOf: no broker");
    }
    *data = toC(h, value, false);
}

}  // namespace TarvikTestKit
