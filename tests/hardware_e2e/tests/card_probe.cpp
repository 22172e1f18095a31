// A program the tests launch in place of a runner, to see how a scheduler shares the cards out.
// It records the card its test was given, holds that card for KYN_CARD_PROBE_MS milliseconds,
// and records whether another run held the same card at the same moment. The card is the id in
// CTest's allocation (CTEST_RESOURCE_GROUP_0_M730), else Slurm's card index (SLURM_STEP_GPUS,
// else SLURM_JOB_GPUS), else "none". Records go to the file "log" in KYN_CARD_PROBE_DIR, one
// line each: "KIND CARD MS RUNNER", KIND being start, overlap or stop, MS the wall-clock time in
// milliseconds since the epoch, and RUNNER the program's name, with "/remote" when
// KYN_HOST_TEST_REMOTE_D2H is 1, which tells the suite's three tests apart. A card is held as a
// lock on the file "card-CARD" there, which the system drops when the holder ends, however it
// ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "id:card0,slots:1" -> "card0"; "" when there is no id.
std::string card_id(const std::string& allocation) {
    const std::string key = "id:";
    const std::size_t start = allocation.find(key);
    if (start == std::string::npos) return "";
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

std::string given_card() {
    std::string card = card_id(variable("CTEST_RESOURCE_GROUP_0_M730"));
    if (card.empty()) card = variable("SLURM_STEP_GPUS");
    if (card.empty()) card = variable("SLURM_JOB_GPUS");
    return card.empty() ? "none" : card;
}

std::string now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

int main(int /*argc*/, char** argv) {
    const std::string dir = variable("KYN_CARD_PROBE_DIR");
    if (dir.empty()) return 3;
    const std::string card = given_card();
    std::string runner = argv[0] != nullptr ? argv[0] : "";
    runner = runner.substr(runner.rfind('/') + 1);
    if (variable("KYN_HOST_TEST_REMOTE_D2H") == "1") runner += "/remote";
    const int lock = ::open((dir + "/card-" + card).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return 3;
    int locked = -1;
    do {
        locked = ::flock(lock, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    const std::string kind = locked == 0 ? "start " : "overlap ";
    if (!record(dir, kind + card + ' ' + now_ms() + ' ' + runner)) return 3;

    const long ms = std::strtol(variable("KYN_CARD_PROBE_MS").c_str(), nullptr, 10);
    timespec left{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    if (!record(dir, "stop " + card + ' ' + now_ms() + ' ' + runner)) return 3;
    return ::close(lock) == 0 ? 0 : 3;
}
