// Fuzz target for the configuration store. Each input builds the content of the three
// configuration classes in an in-memory CIMOM (zero to a few instances, each property missing,
// CIM NULL, of another type, or of the right type with any text or number), now and then takes
// a class away from the CIMOM, lets enumerations answer empty a few times, and makes chosen
// CIMOM operations fail with a status (with or without a message) or throw std::bad_alloc inside
// the CIMOM, which reaches the library through the C broker as a failed call with its text. It then
// constructs a store, maybe changes the content and the faults, reads again, asks every query, and
// finally re-reads the process-wide store through the free functions.
//
// What a read must yield is worked out from the CIMOM's call log: the target replays the calls
// against its own copy of the content, the empty answers and the faults (counted the way the
// test kit counts them) to learn which operation threw, and derives from that what the store
// holds, what it logs and how often it sleeps. On every input:
// - no CmpiStatus or std::bad_alloc leaves the constructor or readConfig; no query throws;
// - the classes are enumerated in the order of the read: at most three enumerations of
//   "Tarvik_Config", with a captured pause of 5 s between two, and no later class after an
//   early return; only the first "Tarvik_Config" instance is read; every instance of the other
//   classes is read unless one fails, nothing more of a class is read after its failure, and
//   no getNext goes past the end; an instance with a property that is missing or of another
//   type fails and adds no record, while a CIM NULL "Priority" is stored as 0;
// - the three settings are the texts of the first "Tarvik_Config" instance, or the defaults
//   after a failure or three empty answers; the lists hold exactly the records of the
//   instances read before a failure, in order, and stay empty after an early return; a re-read
//   shows only what it read itself, also after a std::bad_alloc part way through;
// - every log line is the expected one, in order, with the status text as an argument (for a
//   class taken away, the CIMOM's "Class not found");
// - the queries agree with that state and with each other (lookup by name against the whole
//   list, class filters, the namespace list replacing what its output held), their results are
//   copies, and the free functions forward the process-wide store without reaching the CIMOM.
// A violation prints what differs and aborts, which libFuzzer reports as a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <syslog.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kit.h"
#include <tarviksmash/SmashConfig.h>

#include "../tests/ConfigMessages.h"

using namespace Kit;
using TarvikSmashConfig::AggregateNamespace;
using TarvikSmashConfig::IgnoreInstance;
using TarvikSmashConfig::SmashConfigImpl;

using namespace TestSupport;

namespace {

const char* const kNs = "root/config";
const int kClassCount = 3;
const int kConfig = 0;
const int kNamespaces = 1;
const int kIgnore = 2;
const char* const kClasses[kClassCount] = {"Tarvik_Config", "Tarvik_NameSpaceConfig",
                                           "Tarvik_IgnoreInstanceConfig"};
// The properties read from each class, in the order they are read; "Priority" is the only
// number.
const char* const kProperties[kClassCount][3] = {
    {"Namespace", "InteropNamespace", "StageNamespace"},
    {"Name", "NameSpace", "Priority"},
    {"ClassName", "MatchProp", "MatchValue"},
};
bool isNumber(int cls, int prop) {
    return cls == kNamespaces && prop == 2;
}

// ---- Expected log lines

const char* const kNoMessage = "(no message)";
// The status text of an enumeration of a class the CIMOM does not have.
const char* const kClassNotFound = "Class not found";

// ---- Reporting

// The text in quotes, with bytes outside printable ASCII escaped, cut after 160 bytes.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < 160; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > 160) {
        out += "...(" + std::to_string(text.size()) + " bytes)";
    }
    return out + "\"";
}

std::string describe(const Call& c) {
    return std::string(opName(c.op)) + " " + quote(c.ns) + " " + quote(c.cls) + " " + quote(c.name);
}

std::string g_when;                // the step being checked, for the report
std::vector<Call> g_calls;         // the calls of the read being checked
std::vector<std::string> g_fault;  // what the replay made of each of them

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_config: %s: %s\n", g_when.c_str(), what.c_str());
    if (!g_calls.empty()) {
        std::fprintf(stderr, "the calls of the read:\n");
        for (std::size_t i = 0; i < g_calls.size(); ++i) {
            std::fprintf(stderr, "  %s%s\n", describe(g_calls[i]).c_str(),
                         i < g_fault.size() ? g_fault[i].c_str() : "");
        }
    }
    std::abort();
}
std::string describe(const AggregateNamespace& a) {
    return quote(a.m_name) + "=" + quote(a.m_nameSpace) + ":" + std::to_string(a.m_priority);
}
std::string describe(const IgnoreInstance& r) {
    return quote(r.m_className) + "." + quote(r.m_matchProp) + "=" + quote(r.m_matchValue);
}
std::string describe(const std::string& s) {
    return quote(s);
}
std::string describe(const Line& l) {
    return std::to_string(l.first) + " " + quote(l.second);
}

bool same(const AggregateNamespace& a, const AggregateNamespace& b) {
    return a.m_name == b.m_name && a.m_nameSpace == b.m_nameSpace && a.m_priority == b.m_priority;
}
bool same(const IgnoreInstance& a, const IgnoreInstance& b) {
    return a.m_className == b.m_className && a.m_matchProp == b.m_matchProp &&
           a.m_matchValue == b.m_matchValue;
}
bool same(const std::string& a, const std::string& b) {
    return a == b;
}
bool same(const Line& a, const Line& b) {
    return a == b;
}

// what names the result; a query's argument, where given, is quoted after it. The message is
// built only when the check fails.
template <typename T>
void expectList(const char* what, const std::vector<T>& actual, const std::vector<T>& expected,
                const std::string* argument = nullptr) {
    bool equal = actual.size() == expected.size();
    for (std::size_t i = 0; equal && i < actual.size(); ++i) {
        equal = same(actual[i], expected[i]);
    }
    if (equal) {
        return;
    }
    std::string text = what;
    if (argument) {
        text += " " + quote(*argument);
    }
    text += " differs\n  expected:";
    for (const T& e : expected) {
        text += "\n    " + describe(e);
    }
    text += "\n  actual:";
    for (const T& a : actual) {
        text += "\n    " + describe(a);
    }
    fail(text);
}

void expectText(const char* what, const std::string& actual, const std::string& expected,
                const std::string* argument = nullptr) {
    if (actual != expected) {
        fail(std::string(what) + (argument ? " " + quote(*argument) : std::string()) + " is " +
             quote(actual) + ", expected " + quote(expected));
    }
}

// ---- The content, as this target keeps it

enum class Kind { Missing, Text, NullText, NullNumber, Number16, Number32, Signed32, Real };

struct Value {
    Kind kind = Kind::Missing;
    std::string text;  // Text, up to its first NUL (what the CIMOM keeps)
    std::uint32_t number = 0;
};

// What a read of the value as a string gives; nothing where the conversion throws.
std::optional<std::string> asText(const Value& v) {
    if (v.kind == Kind::Text) {
        return v.text;
    }
    if (v.kind == Kind::NullText) {
        return std::string();  // a CIM NULL string reads as ""
    }
    return std::nullopt;
}

// What a read of "Priority" gives: a uint16, or 0 for a CIM NULL uint16.
std::optional<std::uint16_t> asNumber(const Value& v) {
    if (v.kind == Kind::Number16) {
        return static_cast<std::uint16_t>(v.number);
    }
    if (v.kind == Kind::NullNumber) {
        return 0;
    }
    return std::nullopt;
}

using Properties = std::array<Value, 3>;  // in the order of kProperties

std::string describe(const Value& v) {
    static const char* const kNames[] = {"missing", "text",   "NULL text", "NULL uint16",
                                         "uint16",  "uint32", "sint32",    "real64"};
    std::string text = kNames[static_cast<int>(v.kind)];
    if (v.kind == Kind::Text) {
        text += " " + quote(v.text);
    } else if (v.kind == Kind::Number16 || v.kind == Kind::Number32) {
        text += " " + std::to_string(v.number);
    }
    return text;
}

std::string describe(const Properties& props) {
    return describe(props[0]) + ", " + describe(props[1]) + ", " + describe(props[2]);
}

struct Fault {
    Match match;
    unsigned nth = 0;
    unsigned seen = 0;
    bool badAlloc = false;
    CMPIrc rc = CMPI_RC_ERR_FAILED;
    bool hasMessage = false;
    std::string message;  // up to its first NUL
};

// A copy of what the CIMOM holds: instances, classes taken away, empty answers still to give,
// faults with their counts so far.
struct Model {
    std::vector<Properties> content[kClassCount];
    bool absent[kClassCount] = {false, false, false};
    unsigned empty[kClassCount] = {0, 0, 0};
    std::vector<Fault> faults;
};

// Values of any kind go in unchecked, since most kinds are wrong for the declared property.
void setValue(Cimom::Instance& inst, const char* name, const Value& v) {
    switch (v.kind) {
        case Kind::Missing:
            inst.remove(name);
            break;
        case Kind::Text:
            inst.setUnchecked(name, CmpiData(v.text.c_str()));
            break;
        case Kind::NullText:
            inst.setUnchecked(name, nullOf(Type::String));
            break;
        case Kind::NullNumber:
            inst.setUnchecked(name, nullOf(Type::Uint16));
            break;
        case Kind::Number16:
            inst.setUnchecked(name, CmpiData(static_cast<CMPIUint16>(v.number)));
            break;
        case Kind::Number32:
            inst.setUnchecked(name, CmpiData(static_cast<CMPIUint32>(v.number)));
            break;
        case Kind::Signed32:
            inst.setUnchecked(
                name, CmpiData(static_cast<CMPISint32>(-static_cast<int>(v.number % 100000))));
            break;
        case Kind::Real:
            inst.setUnchecked(name, CmpiData(static_cast<CMPIReal64>(v.number) / 4));
            break;
    }
}

void addInstance(Cimom& cimom, Model& model, int cls, const Properties& props) {
    Cimom::Instance& inst = cimom.add(kNs, kClasses[cls]);
    for (int p = 0; p < 3; ++p) {
        setValue(inst, kProperties[cls][p], props[static_cast<std::size_t>(p)]);
    }
    model.content[cls].push_back(props);
    model.absent[cls] = false;  // an instance brings a class taken away back
}

void addFault(Cimom& cimom, Model& model, const Fault& f) {
    if (f.badAlloc) {
        cimom.fail(f.match, f.nth, [] { throw std::bad_alloc(); });
    } else if (f.hasMessage) {
        cimom.fail(f.match, f.nth, CmpiStatus(f.rc, f.message.c_str()));
    } else {
        cimom.fail(f.match, f.nth, CmpiStatus(f.rc));
    }
    model.faults.push_back(f);
}

void clearFaults(Cimom& cimom, Model& model) {
    cimom.clearFaults();
    model.faults.clear();
}

void setEmpty(Cimom& cimom, Model& model, int cls, unsigned n) {
    cimom.emptyFor(kNs, kClasses[cls], n);
    model.empty[cls] = n;
}

// ---- Content from the input

// Texts that matter to the store or to a format: conversions, names it looks up, defaults.
const char* const kPieces[] = {
    "%s",
    "%n",
    "%d",
    "%%",
    "%x%x%x%x",
    "%1$s",
    "%*d",
    "%.300d",
    "%",
    "hal",
    "ipmi",
    "HAL",
    "hal ",
    "root/cimv2",
    "root/interop",
    "root/config",
    "Tarvik_Config",
    "Tarvik_Sensor",
    "(no message)",
    "\n",
    " ",
};

std::string randomText(FuzzedDataProvider& in) {
    std::string text;
    const int pieces = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeBool()) {
            text += kPieces[in.ConsumeIntegralInRange<std::size_t>(
                0, sizeof kPieces / sizeof kPieces[0] - 1)];
        } else {
            text += in.ConsumeRandomLengthString(24);
        }
    }
    // Now and then long: repeated past the 1024 bytes of a short log line.
    if (!text.empty() && in.ConsumeIntegralInRange(0, 7) == 0) {
        const std::string once = text;
        for (int times = in.ConsumeIntegralInRange(1, 80); times > 0 && text.size() < 4096;
             --times) {
            text += once;
        }
    }
    return std::string(text.c_str());  // a CIMOM text ends at its first NUL
}

Value randomValue(FuzzedDataProvider& in, bool number, bool clean) {
    static const Kind kOther[] = {Kind::Missing,  Kind::Text,     Kind::NullText, Kind::NullNumber,
                                  Kind::Number16, Kind::Number32, Kind::Signed32, Kind::Real};
    Value v;
    if (clean) {
        // Readable: a string or a uint16, now and then a CIM NULL of the right type.
        const bool null = in.ConsumeIntegralInRange(0, 7) == 0;
        v.kind = number ? (null ? Kind::NullNumber : Kind::Number16)
                        : (null ? Kind::NullText : Kind::Text);
    } else {
        v.kind = kOther[in.ConsumeIntegralInRange(0, 7)];
    }
    switch (v.kind) {
        case Kind::Text:
            v.text = randomText(in);
            break;
        case Kind::Number16:
            v.number = in.ConsumeIntegral<std::uint16_t>();
            break;
        case Kind::Number32:
        case Kind::Signed32:
        case Kind::Real:
            // Out of the 16-bit range as often as not.
            v.number = in.ConsumeIntegral<std::uint32_t>();
            break;
        default:
            break;
    }
    return v;
}

void addRandomInstances(FuzzedDataProvider& in, Cimom& cimom, Model& model, int cls, int max) {
    for (int n = in.ConsumeIntegralInRange(0, max); n > 0; --n) {
        const bool clean = in.ConsumeBool();
        Properties props;
        for (int p = 0; p < 3; ++p) {
            props[static_cast<std::size_t>(p)] = randomValue(in, isNumber(cls, p), clean);
        }
        addInstance(cimom, model, cls, props);
    }
}

const int kMaxInstances[kClassCount] = {2, 5, 4};

// Now and then a class is taken away: its enumeration fails as in a CIMOM without it.
void removeRandomClasses(FuzzedDataProvider& in, Cimom& cimom, Model& model) {
    for (int c = 0; c < kClassCount; ++c) {
        if (in.ConsumeIntegralInRange(0, 11) == 0) {
            cimom.removeClass(kNs, kClasses[c]);
            model.content[c].clear();
            model.absent[c] = true;
        }
    }
}

void addRandomEmpty(FuzzedDataProvider& in, Cimom& cimom, Model& model) {
    for (int c = 0; c < kClassCount; ++c) {
        const unsigned n = in.ConsumeIntegralInRange(0u, 7u);
        setEmpty(cimom, model, c, n > 4 ? 0 : n);
    }
}

void addRandomFaults(FuzzedDataProvider& in, Cimom& cimom, Model& model) {
    // The binding converts values itself, so no conversion reaches the CIMOM; and over a C broker
    // a call answered with rc 0 did not fail.
    static const Op kOps[] = {Op::EnumInstances, Op::HasNext, Op::GetNext, Op::GetProperty};
    static const CMPIrc kCodes[] = {CMPI_RC_ERR_FAILED,           CMPI_RC_ERR_ACCESS_DENIED,
                                    CMPI_RC_ERR_NOT_FOUND,        CMPI_RC_ERR_NOT_SUPPORTED,
                                    CMPI_RC_ERR_NO_SUCH_PROPERTY, CMPI_RC_ERR_TYPE_MISMATCH};
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        Fault f;
        const int op = in.ConsumeIntegralInRange(0, 4);             // 4: any operation
        const int cls = in.ConsumeIntegralInRange(0, kClassCount);  // kClassCount: any class
        f.match = op == 4 ? Match::any() : Match::on(kOps[op]);
        if (cls < kClassCount) {
            f.match.cls = kClasses[cls];
            if ((op == 3 || op == 4) && in.ConsumeBool()) {
                f.match.name = kProperties[cls][in.ConsumeIntegralInRange(0, 2)];
            }
        }
        f.nth = in.ConsumeIntegralInRange(0u, 12u);  // 0: every matching operation
        const int kind = in.ConsumeIntegralInRange(0, 15);
        f.badAlloc = kind == 15;
        f.hasMessage = kind < 11;
        f.rc = kCodes[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
        if (f.hasMessage) {
            f.message = randomText(in);
        }
        addFault(cimom, model, f);
    }
}

// ---- What a read must yield, from its call log

struct Expected {
    std::string smash;
    std::string interop;
    std::string stage;
    std::vector<AggregateNamespace> namespaces;
    std::vector<IgnoreInstance> rules;
    std::vector<Line> lines;
    std::vector<unsigned> sleeps;
    bool escaped = false;  // a std::bad_alloc left the read
};

// One enumeration and the calls on what it returned, replayed.
struct Segment {
    std::size_t elements = 0;  // the instances the enumeration answered
    std::size_t read = 0;      // the instances read to the end before a throw (or in all)
    bool threw = false;
    bool badAlloc = false;
    std::string text;  // the status text as the warning shows it
};

class Replay {
  public:
    Replay(const std::vector<Call>& calls, Model& model) : m_calls(calls), m_model(model) {}

    // Takes the next enumeration, of class cls, and every call up to the next enumeration.
    Segment enumerate(int cls) {
        if (m_next == m_calls.size()) {
            fail(std::string("the read ended where an enumeration of ") + kClasses[cls] +
                 " was due");
        }
        const Call& head = m_calls[m_next];
        if (head.op != Op::EnumInstances || head.cls != kClasses[cls]) {
            fail(std::string("expected an enumeration of ") + kClasses[cls] + ", got " +
                 describe(head));
        }
        Segment s;
        std::size_t gets = 0;
        // The instance of the last getNext has not been left yet. Its read fails when one of
        // its properties cannot be read.
        bool pending = false;
        for (bool first = true; m_next < m_calls.size(); ++m_next, first = false) {
            const Call& call = m_calls[m_next];
            if (!first && call.op == Op::EnumInstances) {
                break;
            }
            if (s.threw) {
                fail("a call after the class's read failed: " + describe(call));
            }
            if (call.ns != kNs || call.cls != kClasses[cls]) {
                fail(std::string("a call outside the read of ") + kClasses[cls] + ": " +
                     describe(call));
            }
            if (pending && (call.op == Op::HasNext || call.op == Op::GetNext)) {
                pending = false;
                if (!readable(cls, m_model.content[cls][gets - 1])) {
                    fail(
                        "the read went on after an instance whose properties cannot all be "
                        "read: " +
                        describe(call));
                }
            }
            if (call.op == Op::GetNext) {
                ++gets;
            }
            const Fault* fault = faultAt(call);
            bool mismatch = false;  // the conversion fails on the content itself
            bool absent = false;    // the class is not in the CIMOM
            switch (call.op) {
                case Op::EnumInstances:
                    if (!fault) {
                        if (m_model.absent[cls]) {
                            absent = true;
                        } else if (m_model.empty[cls] > 0) {
                            --m_model.empty[cls];
                        } else {
                            s.elements = m_model.content[cls].size();
                        }
                    }
                    break;
                case Op::HasNext:
                    break;
                case Op::GetNext:
                    if (gets > s.elements) {
                        fail("getNext past the end of the enumeration of " +
                             std::string(kClasses[cls]));
                    }
                    pending = !fault;
                    break;
                case Op::GetProperty:
                case Op::Convert: {
                    if (gets == 0) {
                        fail("a read before the first getNext: " + describe(call));
                    }
                    if (call.op == Op::Convert && call.name.empty()) {
                        break;  // the element to an instance
                    }
                    const int p = propertyIndex(cls, call.name);
                    if (p < 0) {
                        fail("a read of a property that the class does not have: " +
                             describe(call));
                    }
                    if (call.op == Op::Convert && !fault) {
                        const Value& v =
                            m_model.content[cls][gets - 1][static_cast<std::size_t>(p)];
                        mismatch = isNumber(cls, p) ? !asNumber(v) : !asText(v);
                    }
                    break;
                }
                default:
                    fail("an operation that the read does not make: " + describe(call));
            }
            if (fault || mismatch || absent) {
                s.threw = true;
                s.badAlloc = false;
                s.text = fault ? textOf(*fault, call) : absent ? kClassNotFound : kNoMessage;
                g_fault.resize(m_next + 1);
                g_fault[m_next] = absent            ? "  <- throws: the class is not there"
                                  : !fault          ? "  <- throws a type mismatch"
                                  : fault->badAlloc ? "  <- std::bad_alloc in the CIMOM"
                                                    : "  <- throws the status " + quote(s.text);
                // A throw while an instance is being read leaves that instance out.
                const bool midInstance =
                    call.op == Op::GetNext || call.op == Op::GetProperty || call.op == Op::Convert;
                s.read = midInstance ? gets - 1 : gets;
            }
        }
        if (!s.threw && pending && !readable(cls, m_model.content[cls][gets - 1])) {
            // The last instance failed on the content, in the library or in the binding.
            s.threw = true;
            s.text = kNoMessage;
            s.read = gets - 1;
            g_fault.resize(m_next);
            g_fault[m_next - 1] = "  <- the instance fails on a property";
        }
        if (!s.threw) {
            s.read = gets;
        }
        return s;
    }

    void expectEnd() {
        if (m_next != m_calls.size()) {
            fail("a call after the read should have ended: " + describe(m_calls[m_next]));
        }
    }

  private:
    // The status text the library logs for a fault on a call. No C++ exception crosses the C
    // broker: a std::bad_alloc inside the CIMOM reaches the library as a failed call with its
    // what() text. The binding's getProperty does not throw for rc CMPI_RC_ERR_NOT_FOUND: the
    // data read as not found then fails its conversion, without a text. For a status without a
    // text, sfcb hands a failed up-call on with an empty text, the binding's getProperty gives
    // the property's name, and the others none (logged as the placeholder).
    static std::string textOf(const Fault& fault, const Call& call) {
        if (fault.badAlloc) {
            return "std::bad_alloc";
        }
        if (call.op == Op::GetProperty && fault.rc == CMPI_RC_ERR_NOT_FOUND) {
            return kNoMessage;
        }
        if (fault.hasMessage) {
            return fault.message;
        }
        return call.op == Op::EnumInstances ? std::string()
               : call.op == Op::GetProperty ? call.name
                                            : std::string(kNoMessage);
    }

    // Whether a fault's match applies to a call, as the test kit decides it: an empty text
    // matches any.
    static bool matches(const Match& m, const Call& c) {
        auto text = [](const std::string& want, const std::string& have) {
            return want.empty() || want == have;
        };
        return (m.anyOp || m.op == c.op) && text(m.ns, c.ns) && text(m.cls, c.cls) &&
               text(m.name, c.name);
    }

    // The fault that makes this call throw, counted like the test kit: every fault that matches
    // counts the call; of those due, the first added throws.
    const Fault* faultAt(const Call& call) {
        const Fault* due = nullptr;
        for (Fault& f : m_model.faults) {
            if (matches(f.match, call)) {
                ++f.seen;
                if (!due && (f.nth == 0 || f.seen == f.nth)) {
                    due = &f;
                }
            }
        }
        return due;
    }

    static bool readable(int cls, const Properties& props) {
        for (int p = 0; p < 3; ++p) {
            const Value& v = props[static_cast<std::size_t>(p)];
            if (isNumber(cls, p) ? !asNumber(v) : !asText(v)) {
                return false;
            }
        }
        return true;
    }

    static int propertyIndex(int cls, const std::string& name) {
        for (int p = 0; p < 3; ++p) {
            if (name == kProperties[cls][p]) {
                return p;
            }
        }
        return -1;
    }

    const std::vector<Call>& m_calls;
    Model& m_model;
    std::size_t m_next = 0;
};

// The record the store must have made of an instance that it read to the end; such an
// instance has only readable properties, or its read would have thrown.
AggregateNamespace aggregateOf(const Properties& props) {
    const auto name = asText(props[0]);
    const auto nameSpace = asText(props[1]);
    const auto priority = asNumber(props[2]);
    if (!name || !nameSpace || !priority) {
        fail("an aggregate namespace was read from an instance with an unreadable property (" +
             describe(props) + ")");
    }
    AggregateNamespace a;
    a.m_name = *name;
    a.m_nameSpace = *nameSpace;
    a.m_priority = *priority;
    return a;
}

IgnoreInstance ruleOf(const Properties& props) {
    const auto cls = asText(props[0]);
    const auto prop = asText(props[1]);
    const auto value = asText(props[2]);
    if (!cls || !prop || !value) {
        fail("an ignore rule was read from an instance with an unreadable property (" +
             describe(props) + ")");
    }
    IgnoreInstance r;
    r.m_className = *cls;
    r.m_matchProp = *prop;
    r.m_matchValue = *value;
    return r;
}

void applyDefaults(Expected& e) {
    if (e.smash.empty()) {
        e.smash = "root/cimv2";
    }
    if (e.stage.empty()) {
        e.stage = "root/cimv2";
    }
    if (e.interop.empty()) {
        e.lines.push_back(kInteropDefault);
        e.interop = "root/interop";
    }
}

Expected expectRead(const std::vector<Call>& calls, Model& model) {
    g_calls = calls;
    g_fault.clear();
    Expected e;
    Replay replay(calls, model);
    e.lines = {kRead, kFetch};

    // Namespace settings.
    for (unsigned attempt = 1;; ++attempt) {
        const Segment s = replay.enumerate(kConfig);
        if (s.threw) {
            if (s.badAlloc) {
                e.escaped = true;
                replay.expectEnd();
                return e;
            }
            e.lines.push_back(noStaticConfig(s.text));
            applyDefaults(e);
            break;
        }
        if (s.read != std::min<std::size_t>(s.elements, 1)) {
            fail("read " + std::to_string(s.read) + " of " + std::to_string(s.elements) +
                 " Tarvik_Config instances, not just the first");
        }
        if (s.elements > 0) {
            const Properties& first = model.content[kConfig][0];
            const auto smash = asText(first[0]);
            const auto interop = asText(first[1]);
            const auto stage = asText(first[2]);
            if (!smash || !interop || !stage) {
                fail("settings were read from an instance with an unreadable property (" +
                     describe(first) + ")");
            }
            e.smash = *smash;
            e.interop = *interop;
            e.stage = *stage;
            break;
        }
        if (attempt == 3) {
            e.lines.push_back(kGiveUp);
            applyDefaults(e);
            replay.expectEnd();
            return e;
        }
        e.lines.push_back(kWait);
        e.sleeps.push_back(5);
    }

    // Aggregate namespaces.
    Segment s = replay.enumerate(kNamespaces);
    for (std::size_t i = 0; i < s.read; ++i) {
        e.namespaces.push_back(aggregateOf(model.content[kNamespaces][i]));
    }
    if (s.threw) {
        if (s.badAlloc) {
            e.escaped = true;
            replay.expectEnd();
            return e;
        }
        e.lines.push_back(kUnprocessed);
    } else {
        if (s.read != s.elements) {
            fail("read " + std::to_string(s.read) + " of " + std::to_string(s.elements) +
                 " aggregate namespace instances without a failure");
        }
        if (s.elements == 0) {
            e.lines.push_back(kNoNamespaces);
            replay.expectEnd();
            return e;
        }
    }

    // Ignore rules.
    s = replay.enumerate(kIgnore);
    for (std::size_t i = 0; i < s.read; ++i) {
        e.rules.push_back(ruleOf(model.content[kIgnore][i]));
    }
    if (s.threw) {
        if (s.badAlloc) {
            e.escaped = true;
            replay.expectEnd();
            return e;
        }
        e.lines.push_back(kUnprocessed);
    } else if (s.read != s.elements) {
        fail("read " + std::to_string(s.read) + " of " + std::to_string(s.elements) +
             " ignore rule instances without a failure");
    }
    replay.expectEnd();
    return e;
}

// ---- Checks

void checkLogAndSleeps(const Expected& e) {
    std::vector<Line> lines;
    for (const LogLine& l : logLines()) {
        lines.emplace_back(l.priority, l.text);
    }
    expectList("the log", lines, e.lines);
    const std::vector<unsigned> slept = sleeps();
    if (slept != e.sleeps) {
        fail("slept " + std::to_string(slept.size()) + " times, expected " +
             std::to_string(e.sleeps.size()) + " pauses of 5 s");
    }
}

std::string firstMatch(const std::vector<AggregateNamespace>& list, const std::string& name) {
    for (const AggregateNamespace& a : list) {
        if (a.m_name == name) {
            return a.m_nameSpace;
        }
    }
    return std::string();
}

std::vector<IgnoreInstance> rulesFor(const std::vector<IgnoreInstance>& rules,
                                     const std::string& cls) {
    std::vector<IgnoreInstance> out;
    for (const IgnoreInstance& r : rules) {
        if (cls.empty() || r.m_className == cls) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<std::string> namespacesOf(const std::vector<AggregateNamespace>& list) {
    std::vector<std::string> out;
    for (const AggregateNamespace& a : list) {
        out.push_back(a.m_nameSpace);
    }
    return out;
}

// A name and the near misses that must not match it: other letter case, a blank after it.
void addNearMisses(std::vector<std::string>& names, const std::string& name) {
    names.push_back(name);
    names.push_back(name + " ");
    std::string other = name;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            break;
        }
    }
    if (other != name) {
        names.push_back(other);
    }
}

// The lookups of a store or of the free functions, behind one interface.
struct Queries {
    virtual ~Queries() = default;
    virtual std::string smash() = 0;
    virtual std::string interop() = 0;
    virtual std::string stage() = 0;
    virtual std::string aggregate(const std::string& name) = 0;
    virtual std::vector<AggregateNamespace> aggregates() = 0;
    virtual std::vector<IgnoreInstance> rules(const std::string& cls) = 0;
    virtual void namespaceList(const std::string& name, std::vector<std::string>& out) = 0;
};

struct StoreQueries : Queries {
    explicit StoreQueries(const SmashConfigImpl& s) : store(s) {}
    std::string smash() override { return store.getSmashNs(); }
    std::string interop() override { return store.getInteropNs(); }
    std::string stage() override { return store.getSmashStageNs(); }
    std::string aggregate(const std::string& name) override {
        return store.getAggregateNamespace(name);
    }
    std::vector<AggregateNamespace> aggregates() override { return store.getAggregateNamespaces(); }
    std::vector<IgnoreInstance> rules(const std::string& cls) override {
        return store.getIgnoreInstances(cls);
    }
    void namespaceList(const std::string& name, std::vector<std::string>& out) override {
        store.getAggregatedNamespaceList(name, out);
    }
    const SmashConfigImpl& store;
};

struct FreeQueries : Queries {
    explicit FreeQueries(Cimom& c) : cimom(c) {}
    std::string smash() override {
        return TarvikSmashConfig::getSmashNs(cimom.broker(), cimom.context());
    }
    std::string interop() override {
        return TarvikSmashConfig::getInteropNamespace(cimom.broker(), cimom.context());
    }
    std::string stage() override {
        return TarvikSmashConfig::getSmashStageNs(cimom.broker(), cimom.context());
    }
    std::string aggregate(const std::string& name) override {
        if (name == "hal") {
            return TarvikSmashConfig::getHalNs(cimom.broker(), cimom.context());
        }
        if (name == "ipmi") {
            return TarvikSmashConfig::getIpmiNs(cimom.broker(), cimom.context());
        }
        return TarvikSmashConfig::getAggregateNamespace(cimom.broker(), cimom.context(), name);
    }
    std::vector<AggregateNamespace> aggregates() override {
        return TarvikSmashConfig::getAggregateNamespaces(cimom.broker(), cimom.context());
    }
    std::vector<IgnoreInstance> rules(const std::string& cls) override {
        return TarvikSmashConfig::getIgnoreInstances(cimom.broker(), cimom.context(), cls);
    }
    void namespaceList(const std::string& name, std::vector<std::string>& out) override {
        TarvikSmashConfig::getAggregatedNamespaceList(cimom.broker(), cimom.context(), name, out);
    }
    Cimom& cimom;
};

void checkQueries(Queries& q, const Expected& e, const std::vector<std::string>& probes) {
    expectText("the SMASH namespace", q.smash(), e.smash);
    expectText("the interop namespace", q.interop(), e.interop);
    expectText("the stage namespace", q.stage(), e.stage);

    std::vector<AggregateNamespace> all = q.aggregates();
    expectList("the aggregate namespaces", all, e.namespaces);
    std::vector<IgnoreInstance> rules = q.rules("");
    expectList("the ignore rules for \"\"", rules, e.rules);

    std::vector<std::string> names{"hal", "ipmi", ""};
    for (const std::string& p : probes) {
        addNearMisses(names, p);
    }
    for (const AggregateNamespace& a : e.namespaces) {
        addNearMisses(names, a.m_name);
    }
    for (const std::string& name : names) {
        const std::string found = q.aggregate(name);
        expectText("the aggregate namespace", found, firstMatch(e.namespaces, name), &name);
        expectText("the aggregate namespace, against the whole list,", found, firstMatch(all, name),
                   &name);
    }

    std::vector<std::string> classes{""};
    for (const std::string& p : probes) {
        addNearMisses(classes, p);
    }
    for (const IgnoreInstance& r : e.rules) {
        addNearMisses(classes, r.m_className);
    }
    for (const std::string& cls : classes) {
        expectList("the ignore rules for", q.rules(cls), rulesFor(e.rules, cls), &cls);
    }

    const std::vector<std::string> expectedList = namespacesOf(e.namespaces);
    for (std::size_t i = 0; i < probes.size() && i < 2; ++i) {
        std::vector<std::string> list{"stale", probes[i]};
        q.namespaceList(probes[i], list);
        expectList("the namespace list for", list, expectedList, &probes[i]);
    }
    std::vector<std::string> list;
    q.namespaceList("hal", list);
    expectList("the namespace list for \"hal\"", list, expectedList);

    // The results are copies: changing them leaves the store as it was.
    if (!all.empty()) {
        all[0].m_name += "x";
        all[0].m_nameSpace = "changed";
        all.pop_back();
    }
    if (!rules.empty()) {
        rules[0].m_className += "x";
        rules.clear();
    }
    expectList("the aggregate namespaces after changing a copy", q.aggregates(), e.namespaces);
    expectList("the ignore rules after changing a copy", q.rules(""), e.rules);
    expectText("the SMASH namespace asked again", q.smash(), e.smash);
}

void checkStore(const SmashConfigImpl& store, const Expected& e,
                const std::vector<std::string>& probes) {
    StoreQueries q(store);
    try {
        checkQueries(q, e, probes);
    } catch (...) {
        fail("a query of the store threw");
    }
}

// The records copy field by field.
void checkRecordCopies(const Expected& e) {
    if (!e.namespaces.empty()) {
        const AggregateNamespace copy(e.namespaces.front());
        AggregateNamespace assigned;
        assigned = e.namespaces.back();
        if (!same(copy, e.namespaces.front()) || !same(assigned, e.namespaces.back())) {
            fail("an aggregate namespace copies wrong");
        }
    }
    if (!e.rules.empty()) {
        const IgnoreInstance copy(e.rules.front());
        IgnoreInstance assigned;
        assigned = e.rules.back();
        if (!same(copy, e.rules.front()) || !same(assigned, e.rules.back())) {
            fail("an ignore rule copies wrong");
        }
    }
}

// ---- Reads

void startRead(Cimom& cimom) {
    cimom.clearCalls();
    clearLog();
    clearSleeps();
}

// Reads once into store: by constructing it where there is none, else by readConfig. Checks
// the read's log and pauses and what the store then answers.
void readAndCheck(Cimom& cimom, Model& model, std::unique_ptr<SmashConfigImpl>& store,
                  const std::vector<std::string>& probes) {
    startRead(cimom);
    const bool constructing = !store;
    bool escaped = false;
    try {
        if (constructing) {
            store.reset(new SmashConfigImpl(cimom.broker(), cimom.context()));
        } else {
            store->readConfig(cimom.broker(), cimom.context());
        }
    } catch (const std::bad_alloc&) {
        escaped = true;
    } catch (CmpiStatus& status) {
        fail(std::string("a CmpiStatus left ") + (constructing ? "the constructor" : "readConfig") +
             " (rc " + std::to_string(status.rc()) + ")");
    }
    Expected e = expectRead(cimom.calls(), model);
    if (escaped != e.escaped) {
        fail(escaped ? "std::bad_alloc left a read where none was injected"
                     : "an injected std::bad_alloc did not leave the read");
    }
    if (constructing && escaped && store) {
        fail("a failed construction left a store");
    }
    checkLogAndSleeps(e);
    checkRecordCopies(e);
    if (store) {
        checkStore(*store, e, probes);
    }
}

// Changes what the CIMOM holds between two reads: content, empty answers, faults.
void changeCimom(FuzzedDataProvider& in, Cimom& cimom, Model& model) {
    for (int c = 0; c < kClassCount; ++c) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 2:  // new content
                cimom.clear(kNs, kClasses[c]);
                model.content[c].clear();
                addRandomInstances(in, cimom, model, c, kMaxInstances[c]);
                break;
            case 3:  // more of it
                addRandomInstances(in, cimom, model, c, 2);
                break;
            default:  // as it was
                break;
        }
    }
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
        removeRandomClasses(in, cimom, model);
    }
    if (in.ConsumeBool()) {
        addRandomEmpty(in, cimom, model);
    }
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 1:
            clearFaults(cimom, model);
            break;
        case 2:
            clearFaults(cimom, model);
            addRandomFaults(in, cimom, model);
            break;
        case 3:  // further faults beside those still counting
            addRandomFaults(in, cimom, model);
            break;
        default:
            break;
    }
}

// Re-reads the process-wide store with this CIMOM, without faults, and checks what the free
// functions answer; none of them but readConfig reaches the CIMOM once the store exists.
void checkProcessStore(Cimom& cimom, Model& model, const std::vector<std::string>& probes) {
    clearFaults(cimom, model);
    for (int c = 0; c < kClassCount; ++c) {
        setEmpty(cimom, model, c, 0);
    }
    if (!TarvikSmashConfig::g_smconfig) {
        TarvikSmashConfig::singletonInit(cimom.broker(), cimom.context());
        if (!TarvikSmashConfig::g_smconfig) {
            fail("singletonInit left no store");
        }
    }
    startRead(cimom);
    TarvikSmashConfig::readConfig(cimom.broker(), cimom.context());
    const Expected e = expectRead(cimom.calls(), model);
    checkLogAndSleeps(e);
    cimom.clearCalls();
    FreeQueries q(cimom);
    try {
        checkQueries(q, e, probes);
    } catch (...) {
        fail("a free function of the configuration threw");
    }
    if (!cimom.calls().empty()) {
        fail("a query of the process-wide store reached the CIMOM: " +
             describe(cimom.calls().front()));
    }
}

}  // namespace

// libFuzzer's memory watchdog thread waits with sleep(1), which the test kit answers at once and
// records: it would spin on a core and mix its sleeps into those of the read. So the watchdog is
// off unless the command line sets it; single allocations stay capped at libFuzzer's default.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    bool rss = false;
    bool malloc = false;
    for (int i = 0; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        rss = rss || arg.rfind("-rss_limit_mb=", 0) == 0;
        malloc = malloc || arg.rfind("-malloc_limit_mb=", 0) == 0;
        args.push_back((*argv)[i]);
    }
    static char noRss[] = "-rss_limit_mb=0";
    static char mallocLimit[] = "-malloc_limit_mb=2048";
    if (!rss) {
        args.push_back(noRss);
        if (!malloc) {
            args.push_back(mallocLimit);
        }
    }
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    resetSystem();
    clearLog();

    Cimom cimom;
    Model model;
    for (int c = 0; c < kClassCount; ++c) {
        addRandomInstances(in, cimom, model, c, kMaxInstances[c]);
    }
    removeRandomClasses(in, cimom, model);
    addRandomEmpty(in, cimom, model);
    addRandomFaults(in, cimom, model);
    const std::vector<std::string> probes{randomText(in), randomText(in)};

    std::unique_ptr<SmashConfigImpl> store;
    g_when = "construction";
    readAndCheck(cimom, model, store, probes);

    g_when = "second read";
    changeCimom(in, cimom, model);
    readAndCheck(cimom, model, store, probes);

    g_when = "re-read of the process-wide store";
    checkProcessStore(cimom, model, probes);
    return 0;
}
