// The test kit's class declarations against the MOFs of mof/, the files that are installed for
// deployments and that the real-CIMOM suite loads into sfcb: both name the same classes, with
// the same properties of the same types and the same keys, so that a unit test of a provider sees
// the instances a real CIMOM would serve. The MOFs are read from the source tree
// (TARVIKSMASH_MOF_DIR).
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Kit.h"

using namespace Kit;

namespace {

// ---- A small MOF reader: class declarations with their properties and which are keys;
// methods, other qualifiers, default values and comments are skipped.

struct MofClass {
    std::string name;
    std::map<std::string, std::string> properties;  // name -> MOF type, " key" after a key's
};

// Tokens: identifiers and numbers, string and character literals (kept whole), and single
// punctuation characters. Comments and #pragma lines are dropped.
std::vector<std::string> tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0 ||
                   (c == '#' && text.compare(i, 7, "#pragma") == 0)) {
            i = text.find('\n', i);
            i = i == std::string::npos ? text.size() : i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) {
                throw std::runtime_error("unterminated comment");
            }
            i = end + 2;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c) {
                j += text[j] == '\\' ? 2 : 1;
            }
            if (j >= text.size()) {
                throw std::runtime_error("unterminated literal");
            }
            tokens.push_back(text.substr(i, j + 1 - i));
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) {
                ++j;
            }
            tokens.push_back(text.substr(i, j - i));
            i = j;
        } else {
            tokens.push_back(std::string(1, c));
            ++i;
        }
    }
    return tokens;
}

class MofReader {
  public:
    explicit MofReader(std::vector<std::string> tokens) : m_tokens(std::move(tokens)) {}

    std::vector<MofClass> classes() {
        std::vector<MofClass> out;
        while (!atEnd()) {
            skipQualifiers();
            const std::string word = next();
            if (word != "class") {
                throw std::runtime_error("expected a class declaration, found '" + word + "'");
            }
            out.push_back(classBody());
        }
        return out;
    }

  private:
    bool atEnd() const { return m_at >= m_tokens.size(); }
    const std::string& peek() const {
        if (atEnd()) {
            throw std::runtime_error("the MOF ends early");
        }
        return m_tokens[m_at];
    }
    std::string next() {
        std::string t = peek();
        ++m_at;
        return t;
    }
    void expect(const std::string& t) {
        const std::string got = next();
        if (got != t) {
            throw std::runtime_error("expected '" + t + "', found '" + got + "'");
        }
    }
    // Skips tokens up to the bracket that closes the one just read.
    void skipTo(const std::string& open, const std::string& close) {
        for (int depth = 1; depth > 0;) {
            const std::string t = next();
            depth += t == open ? 1 : t == close ? -1 : 0;
        }
    }
    // Skips a qualifier list; true when it holds the qualifier Key (MOF names are
    // case-insensitive).
    bool skipQualifiers() {
        bool key = false;
        while (!atEnd() && peek() == "[") {
            next();
            for (int depth = 1; depth > 0;) {
                const std::string t = next();
                depth += t == "[" ? 1 : t == "]" ? -1 : 0;
                key = key || (depth == 1 && strcasecmp(t.c_str(), "Key") == 0);
            }
        }
        return key;
    }

    MofClass classBody() {
        MofClass c;
        c.name = next();
        if (peek() == ":") {
            throw std::runtime_error(c.name + " has a superclass; this reader does not follow it");
        }
        expect("{");
        while (peek() != "}") {
            const bool key = skipQualifiers();
            const std::string type = next();
            const std::string name = next();
            if (peek() == "(") {  // a method
                next();
                skipTo("(", ")");
            } else {
                if (peek() == "[") {
                    throw std::runtime_error(c.name + "." + name + " is an array");
                }
                if (!c.properties.emplace(name, type + (key ? " key" : "")).second) {
                    throw std::runtime_error(c.name + "." + name + " is declared twice");
                }
            }
            while (peek() != ";") {  // a default value
                next();
            }
            expect(";");
        }
        expect("}");
        expect(";");
        return c;
    }

    std::vector<std::string> m_tokens;
    std::size_t m_at = 0;
};

std::vector<MofClass> readMof(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return MofReader(tokenize(text.str())).classes();
}

// The MOF type of a test kit type, as MOF spells it.
std::string mofType(Type type) {
    switch (type) {
        case Type::String:
            return "string";
        case Type::Uint16:
            return "uint16";
        case Type::Uint32:
            return "uint32";
        case Type::Sint32:
            return "sint32";
        case Type::Real64:
            return "real64";
        default:
            return "(a type MOF properties of these classes do not have)";
    }
}

// The MOF files and the namespace each one's classes are loaded into.
const struct {
    const char* file;
    const char* ns;
} kMofs[] = {
    {"tarvik-config.mof", "root/config"},
    {"tarvik-services.mof", "root/cimv2"},
};

std::string mofPath(const char* file) {
    return std::string(TARVIKSMASH_MOF_DIR) + "/" + file;
}

// The reader itself, on a MOF with what the files may hold.
TEST(MofReader, ReadsPropertiesAndSkipsMethodsQualifiersAndComments) {
    const std::string mof =
        "// comment\n#pragma locale (\"en_US\")\n"
        "[Description(\"a; b } c\"), Version(\"1.0\")]\n"
        "class A {\n"
        "  [Key, Description(\"k\")] string Id;\n"
        "  /* block; comment */ uint16 Count = 3;\n"
        "  uint32 Method([In] string X, [Out] uint16 Y);\n"
        "  real64 R;\n"
        "  [key] uint8 K;\n"
        "  [Description(\"Key\")] string NotKey;\n"
        "};\n"
        "class B { sint32 S; };\n";
    const auto classes = MofReader(tokenize(mof)).classes();
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_EQ(classes[0].name, "A");
    EXPECT_EQ(classes[0].properties, (std::map<std::string, std::string>{{"Id", "string key"},
                                                                         {"Count", "uint16"},
                                                                         {"R", "real64"},
                                                                         {"K", "uint8 key"},
                                                                         {"NotKey", "string"}}));
    EXPECT_EQ(classes[1].name, "B");
    EXPECT_EQ(classes[1].properties, (std::map<std::string, std::string>{{"S", "sint32"}}));
    EXPECT_THROW(MofReader(tokenize("class C { string A; string A; };")).classes(),
                 std::runtime_error);
    EXPECT_THROW(MofReader(tokenize("class C : D { string A; };")).classes(), std::runtime_error);
    EXPECT_THROW(MofReader(tokenize("class C { string A;")).classes(), std::runtime_error);
}

// Each class of the MOFs is declared in its namespace with exactly its properties, types and
// keys, and the test kit declares no class that the MOFs do not have.
TEST(MofDeclarations, TestKitDeclaresWhatTheMofsDeclare) {
    Cimom cimom;
    std::vector<std::pair<std::string, std::string>> inMofs;
    for (const auto& m : kMofs) {
        SCOPED_TRACE(m.file);
        std::vector<MofClass> classes;
        ASSERT_NO_THROW(classes = readMof(mofPath(m.file)));
        EXPECT_FALSE(classes.empty());
        for (const MofClass& c : classes) {
            SCOPED_TRACE(c.name);
            inMofs.emplace_back(m.ns, c.name);
            std::map<std::string, std::string> declared;
            for (const Property& p : cimom.declaration(m.ns, c.name)) {
                declared.emplace(p.name, mofType(p.type) + (p.key ? " key" : ""));
            }
            EXPECT_EQ(declared, c.properties);
        }
    }
    std::sort(inMofs.begin(), inMofs.end());
    EXPECT_EQ(cimom.declaredClasses(), inMofs);
}

}  // namespace
