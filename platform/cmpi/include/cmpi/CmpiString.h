// Stand-in CMPI C++ binding: a string value that may be CIM NULL.
#ifndef CMPI_CMPISTRING_H
#define CMPI_CMPISTRING_H

#include <memory>
#include <string>

class CmpiString {
  public:
    // A CIM NULL string: charPtr() returns null.
    CmpiString();
    // Copies the text; a null pointer gives a CIM NULL string.
    CmpiString(const char* s);

    // The text, or null for a CIM NULL value.
    const char* charPtr() const;
    int equals(const char* s) const;

  private:
    std::shared_ptr<const std::string> m_text;
};

#endif
