// bench_thread_floor: the least a harness must do per test, as a floor to compare it with. For
// each of COUNT tests it creates a thread with a 2 MiB stack, names it tNNNNN, lets it sleep
// SLEEP_MS (default 0), joins it and writes one result line with one write(2). At most THREADS
// threads are alive at once; when that many are, the oldest is joined first.
//
//     bench_thread_floor COUNT THREADS [SLEEP_MS] > /dev/null
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Slot {
    pthread_t thread{};
    char name[32] = {};
    long sleep_ms = 0;
};

void* test_body(void* argument) {
    const auto* slot = static_cast<const Slot*>(argument);
    char system_name[16];  // the system keeps 15 bytes of a name
    std::snprintf(system_name, sizeof system_name, "%.15s", slot->name);
    pthread_setname_np(pthread_self(), system_name);
    if (slot->sleep_ms > 0) {
        timespec pause{slot->sleep_ms / 1000, (slot->sleep_ms % 1000) * 1000000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return nullptr;
}

[[noreturn]] void die(const char* what, int error) {
    std::fprintf(stderr, "bench_thread_floor: %s: %s\n", what, std::strerror(error));
    std::exit(2);
}

void write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) die("write", errno);
        done += static_cast<std::size_t>(written);
    }
}

void join_and_report(Slot& slot) {
    if (const int error = pthread_join(slot.thread, nullptr); error != 0)
        die("pthread_join", error);
    write_all(std::string("test ") + slot.name + " ... ok\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s COUNT THREADS [SLEEP_MS]\n", argv[0]);
        return 2;
    }
    const std::size_t count = std::strtoull(argv[1], nullptr, 10);
    const std::size_t threads = std::max<std::size_t>(1, std::strtoull(argv[2], nullptr, 10));
    const long sleep_ms = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{2} << 20);

    write_all("\nrunning " + std::to_string(count) + " tests\n");
    std::vector<Slot> ring(threads);
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = ring[i % threads];
        if (i >= threads) join_and_report(slot);
        std::snprintf(slot.name, sizeof slot.name, "t%05zu", i);
        slot.sleep_ms = sleep_ms;
        if (const int error = pthread_create(&slot.thread, &attributes, test_body, &slot);
            error != 0)
            die("pthread_create", error);
    }
    for (std::size_t i = count > threads ? count - threads : 0; i < count; ++i)
        join_and_report(ring[i % threads]);
    write_all("\ntest result: ok. " + std::to_string(count) + " passed; 0 failed\n\n");
    pthread_attr_destroy(&attributes);
    return 0;
}
