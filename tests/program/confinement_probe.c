// Loaded into the program with LD_PRELOAD by test_confinement.sh. Its
// constructor starts a thread before main, so the thread exists when the
// program confines itself. Once the test writes a byte to the descriptor
// LUMAROLL_PROBE_GO, the thread tries what a hostile picture's code would,
// and reports each outcome as a line "NAME ok" or "NAME failed: REASON" on
// the descriptor LUMAROLL_PROBE_REPORT, then "done". Both descriptors were
// opened by the test, long before the confinement.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int report_fd = -1;
static int go_fd = -1;

static const char* env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

static void report(const char* name, int err)
{
    if (err == 0)
        dprintf(report_fd, "%s ok\n", name);
    else
        dprintf(report_fd, "%s failed: %s\n", name, strerror(err));
}

static int create_file(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

static int run_true(void)
{
    pid_t pid;
    char* argv[] = {"/bin/true", NULL};
    int err = posix_spawn(&pid, "/bin/true", NULL, NULL, argv, environ);
    if (err != 0) return err;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return errno;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

// The child reports the errno of its execve as its exit status.
static int run_true_in_child(void)
{
    pid_t pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        char* argv[] = {"/bin/true", NULL};
        execve("/bin/true", argv, environ);
        _exit(errno > 0 && errno < 256 ? errno : 255);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return errno;
    if (!WIFEXITED(status)) return ECHILD;
    return WEXITSTATUS(status);
}

static int tcp_connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = connect(s, (struct sockaddr*)&a, sizeof a) == 0 ? 0 : errno;
    close(s);
    return err;
}

static void* probe(void* arg)
{
    (void)arg;
    char c;
    while (read(go_fd, &c, 1) < 0 && errno == EINTR) {
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/neu.txt", env("LUMAROLL_PROBE_TREE"));
    report("create-in-pictures", create_file(path));
    report("create-in-tmp", create_file(env("LUMAROLL_PROBE_TMPFILE")));
    report("change-mode", chmod(env("LUMAROLL_PROBE_PICTURE"), 0600) == 0 ? 0 : errno);
    report("remove-picture", unlink(env("LUMAROLL_PROBE_PICTURE")) == 0 ? 0 : errno);
    snprintf(path, sizeof path, "%s.umbenannt", env("LUMAROLL_PROBE_FOLDER"));
    report("rename-folder", rename(env("LUMAROLL_PROBE_FOLDER"), path) == 0 ? 0 : errno);
    report("run", run_true());
    report("run-in-child", run_true_in_child());
    report("tcp-connect", tcp_connect(atoi(env("LUMAROLL_PROBE_PORT"))));
    report("signal", kill((pid_t)atoi(env("LUMAROLL_PROBE_SIGNAL_PID")), SIGUSR1) == 0 ? 0 : errno);
    dprintf(report_fd, "done\n");
    return NULL;
}

__attribute__((constructor)) static void start_probe(void)
{
    const char* go = getenv("LUMAROLL_PROBE_GO");
    const char* rep = getenv("LUMAROLL_PROBE_REPORT");
    if (!go || !rep) return;
    go_fd = atoi(go);
    report_fd = atoi(rep);
    // Programs it runs itself must not probe too.
    unsetenv("LD_PRELOAD");
    unsetenv("LUMAROLL_PROBE_GO");
    unsetenv("LUMAROLL_PROBE_REPORT");
    pthread_t t;
    if (pthread_create(&t, NULL, probe, NULL) == 0) pthread_detach(t);
}
