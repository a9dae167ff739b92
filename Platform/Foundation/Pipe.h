#pragma once
// A one-way channel between processes: a reading and a writing end (close-on-exec).

#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/Object.h"

namespace foundation {

class Pipe : public Object {
    QEL_OBJECT_CLASS("NSPipe")
public:
    // None when the system has no descriptors left.
    static std::shared_ptr<Pipe> pipe();
    Pipe(int readFd, int writeFd) : read_(readFd), write_(writeFd) {}
    ~Pipe() override;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readDescriptor() const { return read_; }
    int writeDescriptor() const { return write_; }
    void closeReading();
    void closeWriting();

    // Reads until every writer has closed its end.
    std::vector<std::uint8_t> readDataToEndOfFile();
    // Reads several pipes to their ends at once, so that no writer waits on a full pipe.
    static std::vector<std::vector<std::uint8_t>> readAllToEndOfFile(const std::vector<std::shared_ptr<Pipe>>& pipes);

private:
    int read_;
    int write_;
};

}  // namespace foundation
