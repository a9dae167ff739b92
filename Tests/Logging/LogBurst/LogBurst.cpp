// Logs the given number of lines while the logging queue is held busy, lets the queue go and
// returns from main at once: every line is still waiting to be written when the program ends.
//
//   LogBurst COUNT                     to the program's log file
//   LogBurst COUNT MICROSECONDS FILE   to a sink that takes MICROSECONDS a line to append each
//                                      line to FILE; a negative MICROSECONDS never finishes one
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ConsoleLogger.h"
#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"

namespace {

class SlowSink : public ConsoleLogger {
public:
    SlowSink(int microseconds, int fd) : microseconds_(microseconds), fd_(fd) {}
    void log(const std::string& line) override {
        if (microseconds_ < 0) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds_));
        const std::string record = line + "\n";
        if (::write(fd_, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::abort();
    }

private:
    int microseconds_, fd_;
};

}  // namespace

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc > 3) {
        const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return 2;
        ConsoleLogger::shared = std::make_shared<SlowSink>(std::atoi(argv[2]), fd);
    }
    static dispatch::Semaphore held(0);
    loggingQueue()->async([] { held.wait(); });
    for (int i = 0; i < count; ++i) MLogF("burst()", "%d", i);
    held.signal();
    return 0;
}
