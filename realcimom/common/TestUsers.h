/* The real-CIMOM suite's users file: "name password level" lines, '#' comments, and a name "*"
 * that matches any name not listed. Shared by the test authentication library and the test
 * authorization provider. */
#ifndef TARVIK_TESTUSERS_H
#define TARVIK_TESTUSERS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the entry for user (the listed name, else "*"). Returns 1 and fills the password (up to
 * passwordSize bytes, terminated) and level when one matches; 0 when none does or the file cannot
 * be read. */
int tarvikTestUserLookup(const char* file, const char* user, char* password,
                         unsigned long passwordSize, int* level);

#ifdef __cplusplus
}
#endif

#endif
