// sfcb 1.3.11's answers (Sfcb.h).
#include "Sfcb.h"

#include <strings.h>

#include <algorithm>

namespace TarvikTestKit {
namespace Sfcb {

namespace {

// Turns an Answer into its status through one table, and builds the values of the context entries.
// fail() throws what status() returns, so both carry the same code and text. contextEntries() and
// contextEntry() each spell the entry names, so a new name has to go into both.
struct AnswerRow {
    Answer answer;
    int rc;
    const char* text;  // null: no text
};
const AnswerRow kAnswers[] = {
    {Answer::InvalidNamespace, 3, "Invalid namespace"},
    {Answer::ClassNotFound, 5, "Class not found"},
    {Answer::NotFound, 6, nullptr},
    {Answer::AlreadyExists, 11, nullptr},
    {Answer::NoMethod, 1, "DefaultProvider does not support invokeMethod operations"},
    {Answer::NoSuchEntry, 12, nullptr},
    {Answer::ReturnedReference, 1,
     "CMReturnData with CMPI_ref: CMPIResult does not yet support returning references "
     "(sfcb aborts the provider)"},
};

}  // namespace

Status status(Answer answer) {
    Status s;
    for (const AnswerRow& r : kAnswers) {
        if (r.answer == answer) {
            s.rc = r.rc;
            // NotFound gives rc 6, hasMessage false and an empty message; the test for null is
            // needed because a std::string cannot be built from a null pointer.
            s.hasMessage = r.text != nullptr;
            s.message = r.text ? r.text : "";
        }
    }
    return s;
}

void fail(Answer answer) {
    throw status(answer);
}

const std::vector<std::string>& contextEntries() {
    static const std::vector<std::string> names = {"CMPIInvocationFlags", "CMPIPrincipal",
                                                   "CMPISessionId"};
    return names;
}

bool isContextEntry(const std::string& name) {
    const auto& names = contextEntries();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Value contextEntry(const std::string& name, unsigned session) {
    if (name == "CMPIInvocationFlags") {
        return Value::ofUint32(0);
    }
    if (name == "CMPIPrincipal") {
        Value v = Value::ofString("");
        // The type stays string and only the text is marked null, which tells this entry from an
        // empty string and from missing().
        v.nullText = true;
        return v;
    }
    if (name == "CMPISessionId") {
        return Value::ofUint32(session);
    }
    return Value::missing();
}

bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace Sfcb
}  // namespace TarvikTestKit
