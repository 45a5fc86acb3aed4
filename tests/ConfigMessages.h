// The lines a configuration read logs, with their priorities, as tests expect them.
#ifndef TARVIKSMASH_TESTS_CONFIG_MESSAGES_H
#define TARVIKSMASH_TESTS_CONFIG_MESSAGES_H

#include <syslog.h>

#include <string>
#include <utility>

namespace TestSupport {

// A syslog line: priority and text.
using Line = std::pair<int, std::string>;

inline const Line kRead{LOG_DEBUG, "SmashConfigImpl: readConfig"};
inline const Line kFetch{LOG_DEBUG, "SmashConfigImpl: Fetch root/config in Tarvik_Config"};
inline const Line kWait{
    LOG_WARNING, "interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s"};
inline const Line kGiveUp{LOG_ERR,
                          "interopServerProvider did not report after 3 tries, using default"};
inline const Line kNoNamespaces{LOG_WARNING,
                                "Found no instances of Tarvik_NameSpaceConfig in CIMOM"};
inline const Line kUnprocessed{LOG_WARNING, "Unable to process namespace config data from CIMOM"};
inline const Line kInteropDefault{LOG_DEBUG,
                                  "m_interopNs not set, using builtin value 'root/interop'"};

// The warning for a failed read of "Tarvik_Config", with the status text it logs.
inline Line noStaticConfig(const std::string& text) {
    return Line{LOG_WARNING, "Unable to retrieve static configuration data from CIMOM, " + text};
}

}  // namespace TestSupport

#endif
