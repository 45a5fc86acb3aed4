/* Interposed system calls: the test program's definitions come before the C library's, so the
 * library under test reaches these. Compiled as C, to match the C library's declarations. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

/* Turns each system call into a record or a prepared answer before a real function is considered.
   The four syslog forms are formatted by one helper and go no further, and sleep returns at once.
   access, stat and stat64 first ask tarviktestkit_file_check, and only when it returns 0 do they
   find the next definition with dlsym and pass the call on. */
void tarviktestkit_record_log(int priority, const char* text);
void tarviktestkit_record_sleep(unsigned seconds);
int tarviktestkit_file_check(int isStat, const char* path, int mode, int* result, int* error);
int tarviktestkit_file_is_directory(const char* path);

/* Formats into the stack buffer first and goes to the heap only for a text that does not fit. */
static void record(int priority, const char* format, va_list ap) {
    char small[1024];
    va_list copy;
    /* vsnprintf uses up the list it is given, so the first pass works on a copy and leaves ap for
       the second. */
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        /* A formatting error still leaves an empty line, so the call itself is not lost from the
           record. */
        tarviktestkit_record_log(priority, "");
    } else if ((size_t)n < sizeof small) {
        tarviktestkit_record_log(priority, small);
    } else {
        /* n leaves out the terminator: 1023 characters still fit in the small buffer, while 1024
           come here and need 1025 bytes. */
        char* big = malloc((size_t)n + 1);
        if (!big) {
            /* Without memory the line is recorded cut to its first 1023 characters. */
            tarviktestkit_record_log(priority, small);
            return;
        }
        vsnprintf(big, (size_t)n + 1, format, ap);
        tarviktestkit_record_log(priority, big);
        free(big);
    }
}

void vsyslog(int priority, const char* format, va_list ap) {
    record(priority, format, ap);
}

void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

/* The C library's headers redirect syslog calls to the _chk names in code built with
   _FORTIFY_SOURCE, so these must be caught too. */
void __vsyslog_chk(int priority, int flag, const char* format, va_list ap) {
    (void)flag;
    record(priority, format, ap);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

unsigned int sleep(unsigned int seconds) {
    tarviktestkit_record_sleep(seconds);
    /* Zero means the full time has passed, so the caller sees no interrupted sleep. */
    return 0;
}

int access(const char* path, int mode) {
    int result, error;
    if (tarviktestkit_file_check(0, path, mode, &result, &error)) {
        /* errno is written only on failure, as callers expect of the real call. */
        if (result != 0) {
            errno = error;
        }
        return result;
    }
    /* RTLD_NEXT searches after this program's own definition; calling access by name here would
       recurse. */
    int (*real)(const char*, int) = (int (*)(const char*, int))dlsym(RTLD_NEXT, "access");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, mode);
}

/* Sets handled to 0 when the real call must answer. The return value alone cannot tell this, as it
   is 0 then and also on success. */
static int fakeStat(const char* path, struct stat* buf, int* handled) {
    int result, error;
    *handled = tarviktestkit_file_check(1, path, 0, &result, &error);
    if (!*handled) {
        return 0;
    }
    if (result != 0) {
        errno = error;
        return -1;
    }
    memset(buf, 0, sizeof *buf);
    /* Whatever is not a directory is shown as a character device. The permission bits are fixed
       and do not follow the FileState, so a ReadOnly file also shows 0600. */
    buf->st_mode = tarviktestkit_file_is_directory(path) ? (S_IFDIR | 0755) : (S_IFCHR | 0600);
    buf->st_nlink = 1;
    return 0;
}

int stat(const char* path, struct stat* buf) {
    int handled;
    int r = fakeStat(path, buf, &handled);
    if (handled) {
        return r;
    }
    int (*real)(const char*, struct stat*) =
        (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, buf);
}

int stat64(const char* path, struct stat64* buf) {
    int handled;
    int r = fakeStat(path, (struct stat*)buf, &handled);
    if (handled) {
        return r;
    }
    int (*real)(const char*, struct stat64*) =
        (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "stat64");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, buf);
}
