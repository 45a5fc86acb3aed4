/* sfcb's basic-authentication hook for the real-CIMOM suite: accepts a user whose password is
 * the one the suite's users file gives for that name (or for "*"), refuses everyone else. */
#include <string.h>

#include "TestUsers.h"

__attribute__((visibility("default"))) int _sfcBasicAuthenticate(char* user, char* password);

int _sfcBasicAuthenticate(char* user, char* password) {
    char expected[256];
    int level = 0;
    if (!user || !password) {
        return 0;
    }
    if (!tarvikTestUserLookup(TARVIK_TEST_USERS, user, expected, sizeof expected, &level)) {
        return 0;
    }
    return strcmp(expected, password) == 0;
}
