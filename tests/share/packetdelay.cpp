// packetdelay --queue N --delay-us D
//
// Lets every packet of netfilter queue N through D microseconds after it
// arrived, in the order they came: a network's delay where the kernel has no
// netem. Fed by a rule such as
//   iptables -A OUTPUT -o lo -j NFQUEUE --queue-num N
// in a network namespace of the test's own; on loopback each packet leaves
// once, so a round trip takes 2 D.
//
// One thread holds the packets in a queue and wakes when the first is due:
// a sleep per packet would add their delays up. The delay is the same for
// every packet, so the first in is always the first due, and one verdict
// lets through every packet up to the last one due.
//
// Prints "ready" on stdout once it holds the queue. On SIGTERM or SIGINT it
// lets through what it holds and ends.
// glibc's network headers first: the kernel's, which libnetfilter_queue
// brings, then leave out what glibc defines already.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

namespace {

struct Held {
    std::uint32_t id;
    std::int64_t dueNs;
};

std::deque<Held> held;
std::int64_t delayNs = 0;
volatile std::sig_atomic_t ending = 0;

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int onPacket(nfq_q_handle*, nfgenmsg*, nfq_data* nfa, void*)
{
    const nfqnl_msg_packet_hdr* h = nfq_get_msg_packet_hdr(nfa);
    if (h) held.push_back({ntohl(h->packet_id), nowNs() + delayNs});
    return 0;
}

// Lets through every packet due by `now` with one verdict.
void release(nfq_q_handle* q, std::int64_t now)
{
    if (held.empty() || held.front().dueNs > now) return;
    std::uint32_t last = held.front().id;
    while (!held.empty() && held.front().dueNs <= now) {
        last = held.front().id;
        held.pop_front();
    }
    if (nfq_set_verdict_batch(q, last, NF_ACCEPT) < 0) std::perror("packetdelay: verdict");
}

void onSignal(int) { ending = 1; }

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: packetdelay --queue N --delay-us D\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    long queue = -1, delayUs = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        char* end = nullptr;
        const long v = std::strtol(argv[i + 1], &end, 10);
        if (*end != '\0' || v < 0) usage();
        if (opt == "--queue") queue = v;
        else if (opt == "--delay-us") delayUs = v;
        else usage();
    }
    if (argc != 5 || queue < 0 || queue > 65535 || delayUs < 0) usage();
    delayNs = delayUs * 1000;

    // The kernel's default slack of 50 us would be a tenth of 0.5 ms.
    prctl(PR_SET_TIMERSLACK, 1UL);

    nfq_handle* h = nfq_open();
    if (!h) {
        std::perror("packetdelay: nfq_open");
        return 1;
    }
    nfq_q_handle* q = nfq_create_queue(h, static_cast<std::uint16_t>(queue), onPacket, nullptr);
    if (!q) {
        std::perror("packetdelay: cannot bind the queue");
        return 1;
    }
    // Only the ids are needed, never the payload; GSO packets whole, as
    // loopback sends them, instead of cut up for the queue.
    if (nfq_set_mode(q, NFQNL_COPY_META, 0) < 0 || nfq_set_queue_maxlen(q, 1 << 16) < 0 ||
        nfq_set_queue_flags(q, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO) < 0) {
        std::perror("packetdelay: cannot set up the queue");
        return 1;
    }
    const int fd = nfq_fd(h);
    nfnl_rcvbufsiz(nfq_nfnlh(h), 8u << 20);
    const int one = 1;
    // A burst that overflows the socket drops packets, as a network may;
    // the reader goes on.
    setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // Signals arrive only inside ppoll, so none is lost between the check
    // of `ending` and the wait.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);

    std::printf("ready\n");
    std::fflush(stdout);

    alignas(nlmsghdr) static char buf[1 << 16];
    while (!ending) {
        timespec wait{};
        timespec* timeout = nullptr;
        if (!held.empty()) {
            const std::int64_t left = std::max<std::int64_t>(0, held.front().dueNs - nowNs());
            wait.tv_sec = static_cast<time_t>(left / 1000000000);
            wait.tv_nsec = static_cast<long>(left % 1000000000);
            timeout = &wait;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ppoll(&p, 1, timeout, &waiting);
        if (n < 0 && errno != EINTR) {
            std::perror("packetdelay: ppoll");
            break;
        }
        if (n > 0) {
            for (;;) {
                const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (got < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR)
                        std::perror("packetdelay: recv");
                    break;
                }
                nfq_handle_packet(h, buf, static_cast<int>(got));
            }
        }
        release(q, nowNs());
    }
    // Nothing held stays behind: what is left goes through at once.
    if (!held.empty()) release(q, held.back().dueNs);
    nfq_destroy_queue(q);
    nfq_close(h);
    return 0;
}
