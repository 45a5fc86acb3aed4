// Configuration content for the in-memory CIMOM, for test programs: the classes the store reads
// in "root/config", builders for their instances, the usual content, and the store's records
// and rules as text.
#ifndef TARVIKSMASH_TESTS_CONFIG_CONTENT_H
#define TARVIKSMASH_TESTS_CONFIG_CONTENT_H

#include <string>
#include <vector>

#include "Kit.h"
#include <tarviksmash/SmashConfig.h>

namespace TestSupport {

// Fills the CIMOM with configuration instances and turns the records a store holds into short
// strings that a test can compare. The single builders add one instance each and return a
// reference to it, through which a test can change it later. The addStandard functions call them
// with fixed values and pass the instances on as pointers. The describe functions work on the
// store's own record types, not on the instances.
inline constexpr const char* kConfigNs = "root/config";
inline constexpr const char* kConfig = "Tarvik_Config";
inline constexpr const char* kNamespaces = "Tarvik_NameSpaceConfig";
inline constexpr const char* kIgnore = "Tarvik_IgnoreInstanceConfig";

// ---- One instance of each class

inline Kit::Cimom::Instance& addConfig(Kit::Cimom& cimom, const std::string& smash,
                                       const std::string& interop, const std::string& stage) {
    return cimom.add(kConfigNs, kConfig)
        .set("Namespace", CmpiData(smash.c_str()))
        .set("InteropNamespace", CmpiData(interop.c_str()))
        .set("StageNamespace", CmpiData(stage.c_str()));
}

// The priority is typed CMPIUint16 so that CmpiData is built from a 16-bit unsigned value; a plain
// literal passed by a caller is converted here first.
inline Kit::Cimom::Instance& addNamespace(Kit::Cimom& cimom, const std::string& name,
                                          const std::string& ns, CMPIUint16 priority) {
    return cimom.add(kConfigNs, kNamespaces)
        .set("Name", CmpiData(name.c_str()))
        .set("NameSpace", CmpiData(ns.c_str()))
        .set("Priority", CmpiData(priority));
}

// The value to match is stored as text even when it looks like a number, as "7.0" does.
inline Kit::Cimom::Instance& addIgnore(Kit::Cimom& cimom, const std::string& cls,
                                       const std::string& prop, const std::string& value) {
    return cimom.add(kConfigNs, kIgnore)
        .set("ClassName", CmpiData(cls.c_str()))
        .set("MatchProp", CmpiData(prop.c_str()))
        .set("MatchValue", CmpiData(value.c_str()));
}

// Removes every instance of the three classes.
inline void clearContent(Kit::Cimom& cimom) {
    cimom.clear(kConfigNs, kConfig);
    cimom.clear(kConfigNs, kNamespaces);
    cimom.clear(kConfigNs, kIgnore);
}

// ---- The usual content: one "Tarvik_Config", three aggregate namespaces, two ignore rules

struct Standard {
    // These pointers come from references the CIMOM returned; Standard does not own them and must
    // not delete them.
    Kit::Cimom::Instance* config;
    // In the order added: index 0 is "hal", 1 is "ipmi" and 2 is "cim".
    std::vector<Kit::Cimom::Instance*> namespaces;
    std::vector<Kit::Cimom::Instance*> rules;
};

inline Kit::Cimom::Instance* addStandardConfig(Kit::Cimom& cimom) {
    return &addConfig(cimom, "root/smash", "root/interop-x", "root/stage");
}

inline std::vector<Kit::Cimom::Instance*> addStandardNamespaces(Kit::Cimom& cimom) {
    // A braced list is evaluated from left to right, so the instances are added in the order they
    // are written.
    return {&addNamespace(cimom, "hal", "root/hal", 1),
            &addNamespace(cimom, "ipmi", "root/ipmi", 2),
            &addNamespace(cimom, "cim", "root/cimv2", 3)};
}

inline std::vector<Kit::Cimom::Instance*> addStandardRules(Kit::Cimom& cimom) {
    return {&addIgnore(cimom, "Tarvik_Sensor", "DeviceID", "7.0"),
            &addIgnore(cimom, "Tarvik_Fan", "Name", "fan1")};
}

// Adds to what is already there; call clearContent first where only the usual content should
// remain.
inline Standard addStandard(Kit::Cimom& cimom) {
    Standard s;
    s.config = addStandardConfig(cimom);
    s.namespaces = addStandardNamespaces(cimom);
    s.rules = addStandardRules(cimom);
    return s;
}

// ---- What a store holds, as text: "name=namespace:priority" and "class.prop=value"

inline std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        // The comma depends on the output so far being empty, not on the position: "a" and "b"
        // give "a,b", but an empty first text leaves no comma behind. The texts from describe are
        // never empty, as each contains "=".
        out += (out.empty() ? "" : ",") + s;
    }
    return out;
}

// The first usual namespace reads "hal=root/hal:1".
inline std::string describe(const TarvikSmashConfig::AggregateNamespace& a) {
    return a.m_name + "=" + a.m_nameSpace + ":" + std::to_string(a.m_priority);
}

// The first usual rule reads "Tarvik_Sensor.DeviceID=7.0".
inline std::string describe(const TarvikSmashConfig::IgnoreInstance& r) {
    return r.m_className + "." + r.m_matchProp + "=" + r.m_matchValue;
}

// The records, comma-separated.
inline std::string describe(const std::vector<TarvikSmashConfig::AggregateNamespace>& v) {
    // Keeps the order of the vector, so a comparison also checks the order of the records. An
    // empty vector gives an empty string.
    std::vector<std::string> parts;
    for (const auto& a : v) {
        parts.push_back(describe(a));
    }
    return join(parts);
}

// The rules, comma-separated.
inline std::string describe(const std::vector<TarvikSmashConfig::IgnoreInstance>& v) {
    // The order is kept here too: the usual rules give
    // "Tarvik_Sensor.DeviceID=7.0,Tarvik_Fan.Name=fan1".
    std::vector<std::string> parts;
    for (const auto& r : v) {
        parts.push_back(describe(r));
    }
    return join(parts);
}

}  // namespace TestSupport

#endif
