/*
 * Scans a users file line by line for one name and hands back its password and level. Each line is
 * cut into three fields by a helper that moves a cursor along the line buffer, and a line lacking
 * a field is passed over. An exact match ends the scan, while a "*" match is kept as a fallback
 * and reading goes on.
 */
#include "TestUsers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies the next blank-separated field of *line into a new string, or returns NULL. */
static char* nextField(char** line) {
    char* start = *line + strspn(*line, " \t\r\n");
    size_t length = strcspn(start, " \t\r\n");
    if (length == 0) {
        return NULL;
    }
    char* field = malloc(length + 1);
    if (field) {
        memcpy(field, start, length);
        field[length] = '\0';
    }
    *line = start + length;
    return field;
}

int tarvikTestUserLookup(const char* file, const char* user, char* password,
                         unsigned long passwordSize, int* level) {
    if (!file || !user || !password || passwordSize == 0 || !level) {
        return 0;
    }
    FILE* in = fopen(file, "r");
    if (!in) {
        return 0;
    }
    int found = 0; /* 2: the name itself, 1: the "*" entry */
    char* buffer = NULL;
    size_t size = 0;
    while (found < 2 && getline(&buffer, &size, in) != -1) {
        if (buffer[strspn(buffer, " \t")] == '#') {
            continue;
        }
        char* cursor = buffer;
        char* name = nextField(&cursor);
        char* secret = nextField(&cursor);
        char* number = nextField(&cursor);
        if (name && secret && number) {
            int exact = strcmp(name, user) == 0;
            /* The test on found keeps the first "*" entry; a later exact match still overwrites
               its password and level. */
            if (exact || (found == 0 && strcmp(name, "*") == 0)) {
                snprintf(password, passwordSize, "%s", secret);
                *level = atoi(number);
                found = exact ? 2 : 1;
            }
        }
        /* free accepts NULL, so a short line needs no separate path. */
        free(name);
        free(secret);
        free(number);
    }
    free(buffer);
    fclose(in);
    return found != 0;
}
