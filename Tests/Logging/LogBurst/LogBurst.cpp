// Logs the given number of lines while the logging queue is held busy, lets the queue go and
// returns from main at once: every line is still waiting to be written when the program ends.
#include <cstdlib>

#include "Dispatch/Queue.h"
#include "Dispatch/Semaphore.h"
#include "Foundation/ProcessInfo.h"
#include "MLog.h"

int main(int argc, char** argv) {
    foundation::ProcessInfo::setArguments(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    static dispatch::Semaphore held(0);
    loggingQueue()->async([] { held.wait(); });
    for (int i = 0; i < count; ++i) MLogF("burst()", "%d", i);
    held.signal();
    return 0;
}
