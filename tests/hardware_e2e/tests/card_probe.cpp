// A program the tests launch in place of a runner, to see how CTest shares the cards out. It
// records the card CTest gave its test (the id in CTEST_RESOURCE_GROUP_0_M730, "none" without
// one), holds that card for KYN_CARD_PROBE_MS milliseconds, and records whether another run held
// the same card at the same moment. Records go to the file "log" in KYN_CARD_PROBE_DIR, one line
// each ("start CARD", "overlap CARD", "stop CARD"); a card is held as a lock on the file
// "card-CARD" there, which the system drops when the holder ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "id:card0,slots:1" -> "card0".
std::string card_id(const std::string& allocation) {
    const std::string key = "id:";
    const std::size_t start = allocation.find(key);
    if (start == std::string::npos) return "none";
    const std::size_t end = allocation.find(',', start);
    return allocation.substr(start + key.size(), end == std::string::npos
                                                     ? std::string::npos
                                                     : end - start - key.size());
}

// One write per record, appended, so concurrent runs never interleave inside a line.
bool record(const std::string& dir, const std::string& line) {
    const int fd = ::open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = line + '\n';
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

int main() {
    const std::string dir = variable("KYN_CARD_PROBE_DIR");
    if (dir.empty()) return 3;
    const std::string card = card_id(variable("CTEST_RESOURCE_GROUP_0_M730"));
    const int lock = ::open((dir + "/card-" + card).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return 3;
    int locked = -1;
    do {
        locked = ::flock(lock, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (!record(dir, (locked == 0 ? "start " : "overlap ") + card)) return 3;

    const long ms = std::strtol(variable("KYN_CARD_PROBE_MS").c_str(), nullptr, 10);
    timespec left{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    if (!record(dir, "stop " + card)) return 3;
    return ::close(lock) == 0 ? 0 : 3;
}
