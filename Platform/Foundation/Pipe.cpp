/*
 * Wraps the two descriptors of a pipe2 pair and closes each at most once. One or several read ends
 * are drained by a single poll loop. Process routes a child's output into a Pipe's write end and
 * closes its own copy, so that the reader can see end of file.
 */
#include "Foundation/Pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace foundation {

std::shared_ptr<Pipe> Pipe::pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    return std::make_shared<Pipe>(fds[0], fds[1]);
}

Pipe::~Pipe() {
    closeReading();
    closeWriting();
}

void Pipe::closeReading() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
}

void Pipe::closeWriting() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
}

std::vector<std::uint8_t> Pipe::readDataToEndOfFile() {
    // The Pipe must be owned by a shared_ptr, because shared_from_this wraps it in a one-element
    // list.
    return readAllToEndOfFile({std::static_pointer_cast<Pipe>(shared_from_this())})[0];
}

std::vector<std::vector<std::uint8_t>> Pipe::readAllToEndOfFile(const std::vector<std::shared_ptr<Pipe>>& pipes) {
    std::vector<std::vector<std::uint8_t>> data(pipes.size());
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        // A null pipe, or one whose read end is closed, keeps an empty result at its position.
        if (pipes[i] && pipes[i]->read_ >= 0) {
            fds.push_back({pipes[i]->read_, POLLIN, 0});
            index.push_back(i);
        }
    }
    std::uint8_t buf[16384];
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            // Any other poll failure stops reading and returns what arrived so far.
            break;
        }
        // Walking backwards lets an entry be erased without shifting the entries still to visit.
        for (std::size_t k = fds.size(); k-- > 0;) {
            if (!fds[k].revents) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                data[index[k]].insert(data[index[k]].end(), buf, buf + n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(k));
                index.erase(index.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
    }
    return data;
}

}  // namespace foundation
