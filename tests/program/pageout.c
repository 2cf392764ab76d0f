// pageout MOUNT PID...: drops from memory the pages of every mapping the
// processes have of a file on MOUNT, as memory pressure takes back the code
// of an idle program, with process_madvise(MADV_PAGEOUT); then checks in
// /proc/PID/smaps that none of those files' pages is left resident there.
// Prints per process the mappings and the KiB they held and hold.
// Status 0: done (also where there was nothing to drop); 1: pages left;
// 77: this kernel or these rights cannot do it (it needs CAP_SYS_NICE).
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_process_madvise
#define SYS_process_madvise 440
#endif

enum { most = 1024 };

struct mapping {
    unsigned long begin, end;
};

// The mappings of files on the device dev; returns how many.
static int mappings_on(int pid, dev_t dev, struct mapping* out)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/maps", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    int n = 0;
    char line[4096];
    while (n < most && fgets(line, sizeof line, f)) {
        unsigned long b, e, inode;
        unsigned major, minor;
        if (sscanf(line, "%lx-%lx %*4s %*x %x:%x %lu", &b, &e, &major, &minor, &inode) != 5) continue;
        if (inode != 0 && makedev(major, minor) == dev) out[n++] = (struct mapping){b, e};
    }
    fclose(f);
    return n;
}

// KiB of file pages resident in the mappings (Rss less Anonymous in smaps).
static long resident_kib(int pid, const struct mapping* m, int n)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    long total = 0, rss = 0;
    int in = 0;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        unsigned long b, e;
        long kib;
        char dash;
        if (sscanf(line, "%lx%c%lx ", &b, &dash, &e) == 3 && dash == '-') {
            in = 0;
            for (int i = 0; i < n; ++i) in = in || (m[i].begin == b && m[i].end == e);
        } else if (in && sscanf(line, "Rss: %ld kB", &kib) == 1) {
            rss = kib;
        } else if (in && sscanf(line, "Anonymous: %ld kB", &kib) == 1) {
            total += rss - kib;
        }
    }
    fclose(f);
    return total;
}

// The device of the file system mounted at path, from the mount table:
// asking the mount itself would wait for a share that stopped answering.
static int device_of(const char* path, dev_t* dev)
{
    FILE* f = fopen("/proc/self/mountinfo", "r");
    if (!f) return -1;
    char line[8192], at[4096];
    unsigned major, minor;
    int found = -1;
    while (found != 0 && fgets(line, sizeof line, f)) {
        if (sscanf(line, "%*d %*d %u:%u %*s %4095s", &major, &minor, at) != 3) continue;
        // Blanks and backslashes in a mount point are written as \ooo.
        char* out = at;
        for (const char* in = at; *in; ++out) {
            if (in[0] == '\\' && in[1] && in[2] && in[3]) {
                *out = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
                in += 4;
            } else {
                *out = *in++;
            }
        }
        *out = '\0';
        if (strcmp(at, path) == 0) {
            *dev = makedev(major, minor);
            found = 0;
        }
    }
    fclose(f);
    return found;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: pageout MOUNT PID...\n");
        return 2;
    }
    dev_t dev;
    if (device_of(argv[1], &dev) != 0) {
        fprintf(stderr, "pageout: nothing mounted at %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (int a = 2; a < argc; ++a) {
        const int pid = atoi(argv[a]);
        static struct mapping m[most];
        const int n = mappings_on(pid, dev, m);
        if (n < 0) {
            fprintf(stderr, "pageout: no process %d\n", pid);
            return 2;
        }
        const long before = resident_kib(pid, m, n);
        if (n > 0) {
            const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
            static struct iovec iov[most];
            for (int i = 0; i < n; ++i) iov[i] = (struct iovec){(void*)m[i].begin, m[i].end - m[i].begin};
            if (pidfd < 0 || syscall(SYS_process_madvise, pidfd, iov, (size_t)n, MADV_PAGEOUT, 0) < 0) {
                const int e = errno;
                fprintf(stderr, "pageout: process_madvise: %s\n", strerror(e));
                return e == ENOSYS || e == EPERM ? 77 : 1;
            }
            close(pidfd);
        }
        const long after = resident_kib(pid, m, n);
        printf("%d: %d mappings of files on %s, %ld KiB resident, %ld KiB after\n", pid, n, argv[1], before, after);
        if (after != 0) status = 1;
    }
    return status;
}
